// The analog side of an I/O module client: N input slots with the internal
// temperature and supply voltage, their averagers, the input blocks of the
// instant and average messages, and the data log rows.
#pragma once

#include <cstring>

#include "avg.h"
#include "consts.h"
#include "log.h"

template <int N> struct AI_block {
    int n_ai; // inputs in use
    double ain[N];
    double temp, psu;
    AVG_shifting avg_ain[N], avg_temp, avg_psu;
};

template <int N, typename Fn> void AI_each_average(AI_block<N> *b, Fn fn)
{
    for (AVG_shifting &a : b->avg_ain)
        fn(&a);
    fn(&b->avg_temp);
    fn(&b->avg_psu);
}

// Averagers ready, every value missing.
template <int N> void AI_init(AI_block<N> *b, int n_ai)
{
    AI_each_average(b, [](AVG_shifting *a) { AVG_shift_init(a); });
    for (double &v : b->ain)
        v = MVC;
    b->temp = b->psu = MVC;
    b->n_ai = n_ai;
}

template <int N> void AI_clear(AI_block<N> *b)
{
    AI_each_average(b, [](AVG_shifting *a) { AVG_shift_clear(a); });
}

template <int N> void AI_delete(AI_block<N> *b)
{
    AI_each_average(b, [](AVG_shifting *a) { AVG_shift_delete(a); });
}

// The readings of a poll into the averagers; missing slots add nothing.
template <int N> void AI_add_samples(AI_block<N> *b)
{
    AVG_shift_add(&b->avg_temp, b->temp);
    AVG_shift_add(&b->avg_psu, b->psu);
    for (int i = 0; i < N; i++)
        if (b->ain[i] != MVC)
            AVG_shift_add(&b->avg_ain[i], b->ain[i]);
}

enum AI_values { AI_LATEST, AI_RUNNING, AI_INTERVAL };

// A message's input block {ch[N], n_ch, temp, psu_volts}.
template <int N, typename A> void AI_fill(AI_block<N> *b, A *a, AI_values which)
{
    static_assert(sizeof a->ch / sizeof a->ch[0] == N, "one slot a channel");
    auto pick = [which](AVG_shifting *avg, double latest) {
        return which == AI_LATEST ? latest : which == AI_RUNNING ? AVG_shift_running_avg(avg) : AVG_shift_avg(avg);
    };
    for (int i = 0; i < N; i++)
        a->ch[i] = pick(&b->avg_ain[i], b->ain[i]);
    a->n_ch = b->n_ai;
    a->temp = pick(&b->avg_temp, b->temp);
    a->psu_volts = pick(&b->avg_psu, b->psu);
}

// The data log rows: "T" and "V" (running averages in fmt), "F2" the
// digital word, "F1" the system flags, and the end row.
template <int N> const LOG_map_defn *AI_base_table(AI_block<N> *b, const char *fmt, DWORD *dio, WORD *flags)
{
    static LOG_map_defn t[5];
    const LOG_map_defn rows[] = {
        {"T", fmt, NULL, LVT_AVG_SHIFTING_RUNNING, &b->avg_temp, NULL, NULL, NULL,
         "Internal temperature running average"},
        {"V", fmt, NULL, LVT_AVG_SHIFTING_RUNNING, &b->avg_psu, NULL, NULL, NULL, "Supply voltage running average"},
        {"F2", "%04X", "FFFF", LVT_DWORD, dio, NULL, NULL, NULL, "Digital state"},
        {"F1", "%04X", "FFFF", LVT_WORD, flags, NULL, NULL, NULL, "System flags"},
        {NULL, NULL, NULL, LVT_END, NULL, NULL, NULL, NULL, NULL},
    };
    memcpy(t, rows, sizeof t);
    return t;
}
