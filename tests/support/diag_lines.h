// Splits captured diagnostics into their texts, without the program
// prefix and the " (file:line)" tail, so tests compare the texts alone.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> diag_texts(const std::string &captured);
