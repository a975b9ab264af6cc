// Reports of the Lasair optical particle counter: checksum, model table,
// fields and conversions. Nothing here touches the port or the bus.
#pragma once

#include "consts.h"

#define LASAIR_CHANNELS 8
// Cubic feet to litres; the instrument reports ft3 and ft3/min.
#define LASAIR_FT3_L 28.3168466

struct LASAIR_model {
    const char *name;
    double sizes[LASAIR_CHANNELS];
};

// The model table in the order it is searched.
extern const LASAIR_model g_known_models[9];

// The row named name (case ignored); NULL for none.
const LASAIR_model *LASAIR_model_named(const char *name);
// The first row whose name occurs in text; NULL for none.
const LASAIR_model *LASAIR_model_in(const char *text);

// The configured sizes: the "Model" row's, then the "Sizes" children
// "1" to "8" (NULL or empty: not given); MVC where neither says.
void LASAIR_configured_sizes(const char *model, const char *const sizes[LASAIR_CHANNELS],
                             double out[LASAIR_CHANNELS]);

struct LASAIR_report {
    double model_sizes[LASAIR_CHANNELS];   // MVC when no model was found
    double t;                              // sample time (s)
    double V;                              // sampled volume (l)
    BOOL searching;
    int manifold;
    double counts[LASAIR_CHANNELS];
    double V_laser;
    double Q;                              // flow (lpm), uncalibrated
    double analog[4];
};

// TRUE when the text ends in the hexadecimal sum of the bytes before it.
BOOL LASAIR_checksum_ok(const char *text);
// A whole report; FALSE when it is not good (empty, checksum, no text
// after the first line, a missing field).
BOOL LASAIR_parse(const char *text, LASAIR_report *r);

// Brings cur to the configured sizes, or else to the report's model
// sizes where known; TRUE when a size changed.
BOOL LASAIR_update_sizes(const double conf[LASAIR_CHANNELS], const double model[LASAIR_CHANNELS],
                         double cur[LASAIR_CHANNELS]);

// count / (volume x 1000); MVC for a missing count or volume.
double LASAIR_concentration(double count, double V_l);
