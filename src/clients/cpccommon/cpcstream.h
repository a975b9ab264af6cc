// The counters that stream one concentration report a line (the pulse
// counter and the 3703): the standard line reader, one averager, the
// instant after every report that carries a count, record "a" of "F;N" and
// an empty "m". The two differ only in their message set and in how a line
// gives a concentration.
#pragma once

#include <cstring>

#include "cpccommon.h"

struct CPC_stream_def {
    const char *inst_type, *revision;
    NETMSG_type instant, average, status;
    // Reads keys beyond "Q_cnc_cc_s"; may be NULL.
    void (*configure)(CONF_node *local);
    // FALSE: a bad report; TRUE with *ignored: accepted without a count.
    BOOL (*concentration)(const char *line, double flow, double *conc, BOOL *ignored);
};

// Inst {start_time, concentration, running}, Avg {start_time,
// concentration, stddev_concentration}, Status {have_comms}.
template <class Inst, class Avg, class Status> struct CPC_stream {
    static inline const CPC_stream_def *def;
    static inline CPC_conc c;
    static inline Inst in;
    static inline LOG_map_defn table[3];

    static void send_status(BOOL up)
    {
        Status st{};
        st.have_comms = up;
        CPC_broadcast(def->status, st, MSGFLAG_BROADCAST | MSGFLAG_SAVE);
    }
    static BOOL process_report(const char *line)
    {
        double conc;
        BOOL ignored;
        if (!def->concentration(line, c.flow, &conc, &ignored))
            return FALSE;
        if (!ignored)
            CPC_report(&c, def->instant, &in, conc);
        return TRUE;
    }
    static BOOL work() { return CLIENT_line_work(5.0, process_report); }
    static BOOL start()
    {
        char line[256];
        if (!CPC_flush(2.0) || !CPC_read_line(2.0, line, sizeof line, 1.0))
            return FALSE;
        g_bad_reports = 0;
        if (!process_report(line))
            return FALSE;
        send_status(TRUE);
        return TRUE;
    }
    static void drop() { send_status(FALSE); }
    static void pre_init(CONF_node *local)
    {
        memset(&in, 0, sizeof in);
        in.start_time = in.running.start_time = -1;
        in.concentration = in.running.concentration = in.running.stddev_concentration = MVC;
        if (def->configure)
            def->configure(local);
        table[0] = CPC_conc_row(&c);
        table[1] = CPC_system_flags_row("F");
        table[2] = CPC_end_row();
    }
    static void send_average(FTIME t, const CPC_conc *cc) { CPC_send_average_of<Avg>(def->average, t, cc); }

    static int main(int argc, char **argv, const CPC_stream_def *d)
    {
        static const CLIENT_record records[] = {{"a", "F;N", nullptr}, {"m", "", nullptr}, {nullptr, nullptr, nullptr}};
        static const CPC_counter k = {d->inst_type, d->revision, table, records, &c, send_average, pre_init,
                                      start, work, drop};
        static CLIENT_def cd;
        def = d;
        CPC_counter_hooks(&cd, &k);
        cd.pause_kind = CLIENT_PAUSE_SLEEP;
        cd.pause = 0.1;
        cd.second_message_pass = TRUE;
        cd.retry_wait = 10.0;
        return CLIENT_main(argc, argv, &cd);
    }
};
