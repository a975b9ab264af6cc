// Shared real inputs of the nephelometer clients: one double per channel.
#pragma once

#include <cstddef>

#include "io.h"

struct NEPHINPUT_channel {
    const char *channel;
    double *v;
};

// Defines an input whose channel (case ignored) is in the table; its getter
// copies the current value and always succeeds.
void NEPHINPUT_define(const IO_define_real_input_in *in, IO_define_real_input_out *out, const NEPHINPUT_channel *t,
                      size_t n);
