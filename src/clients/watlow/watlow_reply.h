// The Watlow controller's answers, without the client.
#pragma once

// A set-point answer as a value: missing when it holds no finite number.
double WATLOW_channel_value(const char *text);
// The code in the answer to "? ER2".
int WATLOW_error_code(const char *line);
