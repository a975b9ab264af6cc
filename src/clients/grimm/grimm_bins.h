// Line logic of the Grimm optical particle counter: channel halves and slot
// offsets, cumulative counts to per-channel concentrations, status fields
// and the volume counter. Nothing here touches the port or the bus.
#pragma once

#include "consts.h"

#define GRIMM_SLOTS 31

// "Channels": 1 to 31, anything else (or no key) 31.
int GRIMM_channels(const char *text);

struct GRIMM_lines {
    int n;                       // channel count
    BOOL even_odd;               // half toggle
    double saved[GRIMM_SLOTS];   // last cumulative value of each slot
    double D[GRIMM_SLOTS];       // slot sizes (um)
};

// Everything missing, toggle clear.
void GRIMM_lines_init(GRIMM_lines *g, int n);
// Comms lost: the cumulative values are forgotten.
void GRIMM_lines_forget(GRIMM_lines *g);

// Index of a count or size line's first value among the slots; tag is the
// line's first character, toggle the half toggle before the line.
int GRIMM_offset(char tag, int n, BOOL toggle);

// One slot's value as a count line hands it over.
struct GRIMM_slot {
    int slot;
    double conc;   // cm-3, MVC when unknown
};

// A count or size line (tag "C", "N", "c", "n", "J" or "j"). Sizes go to
// g->D and *n_taken is 0. Counts become concentrations with the flow Q
// (lpm) and out gets every slot the line settles, at most 9. Flips the
// toggle. FALSE (nothing changed) for a missing field.
BOOL GRIMM_bins(GRIMM_lines *g, const char *line, BOOL size, double Q, GRIMM_slot out[9], int *n_taken);

// TRUE when a count line calls for a volume poll; toggle as before the line.
BOOL GRIMM_wants_poll(const char *line, int n, BOOL toggle);

// Status line fields 6 to 15: loc, gf, error word, batt, I_motor,
// zero_filter, cal, sens[3]. FALSE when one is missing.
BOOL GRIMM_status(const char *line, int out[10]);

// The number after the line's first "V" (from the first digit after it);
// FALSE when the line holds no "V" or no digit after it.
BOOL GRIMM_volume(const char *line, double *V);

// The flow in lpm from a volume counter reading V (m3) at t (s); MVC while
// no earlier reading is known. The reading becomes the earlier one.
double GRIMM_flow(double V, double t, double *V_prev, double *t_prev);
