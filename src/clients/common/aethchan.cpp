/*
 * Reads the channel settings and turns families of per-channel rows into one log table and a
 * matching record list. AETH_read_channels must run before AETH_build_table, because the build
 * takes the channel count from it. The finished rows point into the same AETH_channels, at its
 * names and texts, so that object must stay where it is for as long as the table is used.
 */
#include "aethchan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util.h"

namespace {

const int kDefaultNm[AETH_MAX_CHANNELS] = {370, 470, 520, 590, 660, 880, 950};

// The pointer stays good because push_back on a deque leaves the strings already in it where they
// are; a vector could move them and break the rows built earlier.
const char *keep(AETH_channels *c, const char *fmt, int channel)
{
    char buf[256];
    snprintf(buf, sizeof buf, fmt, channel);
    c->texts.push_back(buf);
    return c->texts.back().c_str();
}

} // namespace

int AETH_channel_count(const char *value)
{
    if (value == NULL)
        return AETH_MAX_CHANNELS;
    // Text that is no number gives 0 and so ends as 1 channel, while "12" ends as 7.
    int n = atoi(value);
    return n < 1 ? 1 : n > AETH_MAX_CHANNELS ? AETH_MAX_CHANNELS : n;
}

void AETH_read_channels(AETH_channels *c, CONF_node *local, const char *model)
{
    c->n = AETH_channel_count(CONF_lookup(local, "Channels"));
    for (int i = 0; i < AETH_MAX_CHANNELS; i++) {
        char path[32];
        snprintf(path, sizeof path, "Config;Wavelength;%d", i + 1);
        const char *v = CONF_lookup(local, path);
        if (v != NULL)
            UTIL_strncpynt(c->names[i], v, sizeof c->names[i]);
        else
            snprintf(c->names[i], sizeof c->names[i], "%d;%s", kDefaultNm[i], model);
        c->wavelengths[i] = UTIL_atofv(c->names[i]);
    }
}

void AETH_build_table(AETH_channels *c, const AETH_family *families, size_t n_families, const LOG_map_defn *base,
                      const char *fixed)
{
    c->lmd.clear();
    c->lrd = fixed;
    for (size_t f = 0; f < n_families; f++) {
        const AETH_family &fam = families[f];
        for (int i = 0; i < AETH_MAX_CHANNELS; i++) {
            LOG_map_defn d;
            memset(&d, 0, sizeof d);
            d.name = keep(c, fam.pattern, i + 1);
            d.format = fam.format;
            d.type = fam.type;
            d.pd = (char *)fam.base + (size_t)i * fam.stride;
            d.pdhdr = c->names[i];
            d.gethdrs = LOG_wavelength_header;
            d.desc = keep(c, fam.desc, i + 1);
            c->lmd.push_back(d);
            if (i < c->n)
                c->lrd += std::string(";") + d.name;
        }
    }
    // The end row is copied before the loop stops, and nothing else stops it, so base must hold an
    // LVT_END row.
    for (const LOG_map_defn *b = base;; b++) {
        c->lmd.push_back(*b);
        if (b->type == LVT_END)
            break;
    }
}
