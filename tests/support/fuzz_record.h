// A whole payload structure checked through its description: every real
// number and time finite or missing, every text ending within its array,
// nested structures the same. A structure without a description aborts,
// so a misspelt name cannot pass for a check.
#ifndef VAK_FUZZ_RECORD_H
#define VAK_FUZZ_RECORD_H

#include <cstdint>

#include "fuzz_check.h"
#include "netdesc.h"
#include "netpack.h"

inline void FUZZ_record_described(const NETDSD_entry *d, const uint8_t *base)
{
    for (uint32_t i = 0; i < d->count_fields; i++) {
        const NETDSD_field *f = &d->fields[i];
        const uint8_t *at = base + f->offset;
        uint32_t n = f->ft >= NETDSD_FT_A_BOOL && f->ft < NETDSD_FT_STRING ? f->count : 1;
        uint32_t ft = f->ft >= NETDSD_FT_A_BOOL && f->ft < NETDSD_FT_STRING ? f->ft - NETDSD_FT_ARRAY_OFFSET : f->ft;
        for (uint32_t e = 0; e < n; e++) {
            if (ft == NETDSD_FT_DOUBLE || ft == NETDSD_FT_FTIME) {
                double v;
                memcpy(&v, at + e * sizeof v, sizeof v);
                FUZZ_value(v, f->name);
            } else if (ft == NETDSD_FT_FLOAT) {
                float v;
                memcpy(&v, at + e * sizeof v, sizeof v);
                FUZZ_value(v, f->name);
            }
        }
        if (f->ft == NETDSD_FT_STRING) {
            FUZZ_text((const char *)at, f->count, f->name);
        } else if (f->ft == NETDSD_FT_BIN) {
            const NETDSD_entry *nested = NETPACK_find_ds(f->type_name);
            for (uint32_t e = 0; nested != NULL && e < f->count; e++)
                FUZZ_record_described(nested, at + (size_t)e * f->size);
        }
    }
}

inline void FUZZ_record(const void *ds, const char *name)
{
    const NETDSD_entry *d = NETPACK_find_ds(name);
    if (d == NULL) {
        fprintf(stderr, "fuzz check: no description of %s\n", name);
        abort();
    }
    FUZZ_record_described(d, (const uint8_t *)ds);
}

#endif
