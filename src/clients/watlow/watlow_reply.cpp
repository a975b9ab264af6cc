/*
 * Turns answer text into numbers; an error line without leading digits gives 0.
 */
#include "watlow_reply.h"

#include <cmath>
#include <cstdlib>

#include "consts.h"
#include "util.h"

double WATLOW_channel_value(const char *text)
{
    return UTIL_atofv(text);
}

int WATLOW_error_code(const char *line)
{
    return atoi(line);
}
