// Data log table helpers of the nephelometer clients: rows built at start-up
// with names and descriptions that live as long as the program, the
// scattering maps (m-1 printed as Mm-1) and the span-check table.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "consts.h"
#include "log.h"
#include "net_ds/common.h"
#include "net_ds/neph.h"

extern const char NEPHTABLE_colours[]; // "BGR"
extern const char *const NEPHTABLE_colour_names[3]; // "blue", "green", "red"

struct NEPHTABLE {
    std::vector<LOG_map_defn> rows;
    std::deque<std::string> texts;
};

// A text kept for the table's lifetime.
const char *NEPHTABLE_keep(NEPHTABLE *t, const std::string &s);
// One row; wavelength non-null adds the wavelength header line of that text.
void NEPHTABLE_row(NEPHTABLE *t, const char *name, const char *fmt, const char *mvc, LOG_VAR_TYPE type, void *pd,
                   const char *desc, char *wavelength = nullptr, LRD_map_func map = nullptr);
void NEPHTABLE_end(NEPHTABLE *t);

// Map functions: an AVG_shifting, or a double, of m-1 printed in Mm-1.
BOOL NEPHTABLE_scale_scattering(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);
BOOL NEPHTABLE_scale_scattering_inst(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);

// What sets one make's span-check table apart.
struct NEPHTABLE_span_opts {
    BOOL power;            // "VA1", "VA2" after the density rows
    const char *rate_unit; // text between "run" and the colour in the rate descriptions ("(Hz) " or "")
    NET_NEPH_SpancheckCalibration *cal; // "ZK2", "ZK4" rows at the end; null for none
};

// The pressure, temperature, humidity and density rows of both runs (and
// the power rows with power); units: the unit after each description.
void NEPHTABLE_span_scalars(NEPHTABLE *t, NET_COMMON_Neph_SpancheckResults *r, BOOL power, BOOL units);
// The span-check table of a results structure, ended.
void NEPHTABLE_span(NEPHTABLE *t, NET_COMMON_Neph_SpancheckResults *r, char *const wavelengths[3],
                    const NEPHTABLE_span_opts *opts);
