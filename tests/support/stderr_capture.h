// Runs a function with standard error redirected into a pipe and returns
// what it wrote. For checking diagnostic lines in unit tests.
#pragma once

#include <string>
#include <functional>

std::string capture_stderr(const std::function<void()> &fn);
