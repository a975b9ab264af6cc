// Wavelength channels of the aethalometer clients: the number in use, each
// channel's wavelength text and number, and the data log table and record
// list built from them at run time (seven rows a family, columns only for
// the channels in use).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "conf.h"
#include "log.h"

constexpr int AETH_MAX_CHANNELS = 7;

struct AETH_channels {
    int n;                                      // channels in use, 1 to 7
    double wavelengths[AETH_MAX_CHANNELS];      // nm
    char names[AETH_MAX_CHANNELS][128];         // header texts
    std::vector<LOG_map_defn> lmd;
    std::string lrd;
    std::deque<std::string> texts;              // generated names and descriptions
};

// One family of per-channel rows: name pattern and description with the
// channel number as "%d", the data of channel i at base + i * stride.
struct AETH_family {
    const char *pattern;
    const char *format;
    const char *desc;
    LOG_VAR_TYPE type;
    void *base;
    size_t stride;
};

// "Channels": 7 when absent, held to 1..7.
int AETH_channel_count(const char *value);
// Reads "Channels" and "Config;Wavelength;1" to ";7" of local; the default
// text of a channel is its default number and ";" model, e.g. "370;Magee
// Aethalometer AE33".
void AETH_read_channels(AETH_channels *c, CONF_node *local, const char *model);
// The table: the families' rows, then base up to and including its end
// row; the list: fixed, then the names of the channels in use per family.
void AETH_build_table(AETH_channels *c, const AETH_family *families, size_t n_families, const LOG_map_defn *base,
                      const char *fixed);
