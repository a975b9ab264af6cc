// The number that text begins with, for the read-out clients whose
// instruments put words such as "OVER" where a value would stand.
#pragma once

// The leading decimal number (after white space); the missing value when
// the text holds none or it is not finite. end, when given, is set past
// the number (to text when there was none).
double READOUT_number(const char *text, const char **end = nullptr);
