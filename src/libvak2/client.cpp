// The acquisition client skeleton. Its stages: library, links, shared I/O
// (optional), data log series (optional), average control (optional),
// running; the exit handler undoes those reached, in reverse.
#include "client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag.h"
#include "libvak2.h"
#include "eventat.h"
#include "io.h"
#include "serialcom.h"
#include "util.h"

INST_link g_lnk;
LOG_file g_logfile;
LOG_avg_control g_lac;
const char *g_logname;
BOOL g_have_comms;
int g_bad_reports;

namespace {

// Each flag is set once its stage has succeeded, so atexit_cleanup knows what to undo after an
// early return as well as after a full run.
struct Stages {
    BOOL library, links, io, log, avg, running;
};

Stages g_stages;
CLIENT_def *g_def;
// The extra link's port parameters, set once it is up.
SERIALD_port_params g_extra_pp;
BOOL g_extra_pp_set;

// The standard reader's buffer: at most 255 characters a line.
constexpr size_t k_line_max = 256;
constexpr int k_bad_report_limit = 11;
constexpr double k_retry_pause = 20.0;
constexpr double k_idle_wait = 0.005;

void atexit_cleanup()
{
    UTIL_atexit_set_signal_mask();
    Stages st = g_stages;
    // Cleared before any hook runs, so a second entry would find nothing left to undo.
    g_stages = Stages{};
    if (g_def != NULL) {
        // The instrument hook goes first, while the serial and message links are still up, so it
        // can still talk to the instrument. It is skipped when start-up ended before the loop.
        if (st.running && g_def->instrument_cleanup)
            g_def->instrument_cleanup();
        if (st.avg)
            LOG_avg_control_delete(&g_lac);
        if (st.log) {
            LOG_close(&g_logfile);
            if (g_def->log_stage_cleanup)
                g_def->log_stage_cleanup();
        }
    }
    if (st.io)
        IO_cleanup();
    // Comes after the log, the average control and the shared I/O, which were all registered on
    // this connection.
    if (st.links)
        INST_disconnect(&g_lnk);
    if (st.library)
        LIBVAK_cleanup();
}

// 0 means the client has no status of its own: exit_io 0 gives 6, exit_io 9 gives 9.
int exit_code(int chosen, int standard)
{
    return chosen != 0 ? chosen : standard;
}

// fmt must hold exactly one %s, which receives the client's prefix. The cast through time_t cuts
// the time to whole seconds.
void monitor(const char *fmt)
{
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 1, (FTIME)(time_t)UTIL_ftime(), fmt, g_logname);
}

// The display name falls back to the prefix when the section has no DisplayName. A missing or
// empty IdentifierChar leaves id_ch as VAKMSG_register_init set it. The tags must be in ii before
// it is handed to the registration.
void do_register(CONF_node *root, CONF_node *local, const char *prefix)
{
    NET_SERVER_InstrumentInfo ii;
    VAKMSG_register_init(&ii);
    UTIL_strncpynt(ii.type, g_def->inst_type ? g_def->inst_type : "", sizeof ii.type);
    const char *dn = CONF_lookup(local, "DisplayName");
    UTIL_strncpynt(ii.display_name, dn ? dn : prefix, sizeof ii.display_name);
    const char *ic = CONF_lookup(local, "IdentifierChar");
    if (ic != NULL && ic[0] != '\0')
        ii.id_ch = ic[0];
    VAKMSG_do_tags(&ii, root, local);
    VAKMSG_register_instrument(&g_lnk.msg_lnk, &ii);
}

// The record types have to be defined before the series is opened. A record without its own
// variable table uses the client's, and the keep flag is inverted because LOG_define_record is
// passed the opposite sense.
BOOL open_log(CONF_node *root, CONF_node *local)
{
    for (const CLIENT_record *r = g_def->records; r != NULL && r->code != NULL; r++)
        LOG_define_record(&g_logfile, r->code, r->lrd, r->lmd ? r->lmd : g_def->lmd, local,
                          !r->keep_underscored_names);
    return LOG_open_n(&g_logfile, root, local, &g_lnk.msg_lnk, g_def->revision, (const char *)NULL);
}

void subscribe()
{
    // Without a data log the client has no use for the log messages.
    if (!g_def->no_log)
        VAKMSG_add_filter(&g_lnk.msg_lnk, TRUE, NULL, NULL, -1, NULL, NULL, "log");
    for (const char *const *g = g_def->filter_groups; g != NULL && *g != NULL; g++)
        VAKMSG_add_filter(&g_lnk.msg_lnk, TRUE, NULL, NULL, -1, NULL, NULL, *g);
}

// Restarting clears the bad report count, so a client that was dropped for bad lines gets its full
// allowance again.
BOOL start_comms()
{
    if (!g_def->start_comms())
        return FALSE;
    g_bad_reports = 0;
    return TRUE;
}

// A client without instrument_work counts as successful, so its comms stay up until something else
// clears g_have_comms. The second attempt is made at most once and not after the exit flag is up.
BOOL work_pass()
{
    if (g_def->instrument_work == NULL || g_def->instrument_work())
        return TRUE;
    return g_def->retry_failed_pass && !UTIL_exit_poll() && g_def->instrument_work();
}

// The client's pause after a pass whose last attempt was good; FALSE when a
// link went down in it.
BOOL client_pause()
{
    switch (g_def->pause_kind) {
    case CLIENT_PAUSE_NONE:
        return TRUE;
    case CLIENT_PAUSE_SLEEP:
        UTIL_fsleep(g_def->pause);
        return TRUE;
    case CLIENT_PAUSE_INST_SLEEP:
        return INST_sleep(&g_lnk, g_def->pause);
    }
    return TRUE;
}

// Each pass either works the instrument or tries to restart it, then handles messages, checks for
// the end, runs timed events and pauses. g_have_comms is the present state; had_comms turns FALSE
// when a restart fails and chooses between the client's pause and the retry wait.
void comms_loop()
{
    // Starts TRUE even if the first start fails, so the first failed restart is reported once.
    // Further failures are silent and reset the serial link instead.
    BOOL had_comms = TRUE;
    // retry_at_once wins, then a positive retry_wait, then the default: a retry_wait of 5 waits 5
    // s, 0 waits 20 s.
    double retry_wait = g_def->retry_at_once ? 0 : g_def->retry_wait > 0 ? g_def->retry_wait : k_retry_pause;
    if (g_def->first_start_delay > 0 && !INST_sleep(&g_lnk, g_def->first_start_delay))
        return;
    g_have_comms = start_comms();
    if (!g_have_comms)
        monitor("%s: Failed to initialize comms");
    for (;;) {
        if (g_have_comms) {
            if (!work_pass()) {
                g_have_comms = FALSE;
                if (g_def->drop_comms)
                    g_def->drop_comms();
                // A pass that failed because the program is ending is not reported as lost comms.
                if (!UTIL_exit_poll())
                    monitor("%s: Comms lost");
            }
        } else if (start_comms()) {
            had_comms = TRUE;
            g_have_comms = TRUE;
            monitor("%s: Comms restored");
        } else {
            if (had_comms) {
                if (!UTIL_exit_poll())
                    monitor("%s: Comms restore failed");
            } else {
                SERIALCOM_reset(&g_lnk.sc_lnk);
            }
            had_comms = FALSE;
        }
        if (g_def->loop_step)
            g_def->loop_step();
        // Runs before the exit test, so messages already received are handled even in the last
        // pass.
        VAKMSG_process_messages(&g_lnk.msg_lnk, g_def->message_proc, NULL);
        if (!INST_test_connected(&g_lnk) || UTIL_exit_poll())
            break;
        // A timed event may clear g_have_comms itself; the next pass then goes straight to the
        // restart branch.
        EVENTAT_run(UTIL_ftime());
        if (!had_comms) {
            if (!INST_sleep(&g_lnk, retry_wait))
                break;
        } else if (g_def->pause_kind != CLIENT_PAUSE_NONE && (g_have_comms || !g_def->retry_at_once)) {
            // A pass that lost comms had a good last attempt too: the
            // restart waits for the client's pause.
            if (!client_pause())
                break;
            // Handles what arrived during the pause before the next pass touches the instrument.
            if (g_def->second_message_pass)
                VAKMSG_process_messages(&g_lnk.msg_lnk, g_def->message_proc, NULL);
        }
    }
}

// The wait at the end of the pass also bounds how late a lost link or the exit flag is noticed,
// about 5 ms by default.
void portless_loop()
{
    double wait = g_def->idle_wait > 0 ? g_def->idle_wait : k_idle_wait;
    for (;;) {
        VAKMSG_process_messages(&g_lnk.msg_lnk, g_def->message_proc, NULL);
        if (!INST_test_connected(&g_lnk) || UTIL_exit_poll())
            break;
        EVENTAT_run(UTIL_ftime());
        if (g_def->loop_step)
            g_def->loop_step();
        UTIL_fsleep(wait);
    }
}

// A loop leaves on the exit flag or a lost link before it runs the timed
// events of its pass, and a pause the flag cut short left the last messages
// unread: a stop just after a boundary would lose that interval's record.
// The library's handlers take what came (the program's callback no more),
// and the records they asked for are written.
void leave_loop()
{
    if (!g_stages.log)
        return;
    VAKMSG_process_messages(&g_lnk.msg_lnk, NULL, NULL);
    LOG_write_pending_records();
}

} // namespace

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void CLIENT_monitor(const char *text)
{
    VAKMSG_writemonitor(&g_lnk.msg_lnk, 1, (FTIME)(time_t)UTIL_ftime(), "%s: %s", g_logname, text);
}

int CLIENT_extra_link_state(void)
{
    if (g_def == NULL || !g_def->extra_link_used)
        return -1;
    int v = SERIALCOM_test_connected_ext(g_def->extra_link);
    // The parameters go out at the first poll that finds the link up. If it was still connecting
    // during start-up, that happens in a later call, so a client using the link has to keep
    // polling it.
    if (v == 1 && !g_extra_pp_set) {
        SERIALCOM_set_port_params(g_def->extra_link, &g_extra_pp);
        g_extra_pp_set = TRUE;
    }
    return v;
}

// Polls every 10 ms until the request is done, the time has run out or the connection is gone.
// With seconds at 0 it does not wait and just reports the present state.
BOOL CLIENT_wait_request(double seconds)
{
    SERIALCOM_link *sc = &g_lnk.sc_lnk;
    FTIME until = UTIL_ftime() + seconds;
    // A daemon that has gone never finishes the request.
    while (!SERIALCOM_poll_request_done(sc) && UTIL_ftime() < until && SERIALCOM_test_connected(sc))
        UTIL_fsleep(0.01);
    // Done is asked again because the loop may also have ended on the timeout or a lost
    // connection, and both must give FALSE.
    return SERIALCOM_poll_request_done(sc) && SERIALCOM_poll_request_success(sc);
}

BOOL CLIENT_line_work(double timeout, BOOL (*process_report)(const char *line))
{
    return CLIENT_line_work_sized(timeout, "\n\r", k_line_max, process_report);
}

BOOL CLIENT_line_work_sized(double timeout, const char *stops, size_t size,
                            BOOL (*process_report)(const char *line))
{
    // At least 2 bytes, so there is room for one character and the terminator even when the caller
    // passes 0 or 1.
    std::vector<BYTE> buf(size < 2 ? 2 : size);
    long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, stops, timeout, -1, buf.data(), buf.size());
    if (n <= 0)
        return FALSE;
    // A read that filled the buffer loses its last byte to the terminator: with size 256, n = 256
    // writes at index 255, while n = 10 writes at index 10.
    buf[(size_t)n < buf.size() ? (size_t)n : buf.size() - 1] = '\0';
    if (process_report((const char *)buf.data()))
        return TRUE;
    // Ten bad reports are tolerated and the eleventh returns FALSE, which makes the work pass
    // fail. A good report in between does not lower the count.
    if (++g_bad_reports < k_bad_report_limit)
        return TRUE;
    monitor("%s: Excessive bad reports");
    return FALSE;
}

// Brings the stages up in a fixed order and runs one loop until the program ends. Each failure
// returns its status directly and leaves the undoing to the exit handler, but root belongs to this
// function and must be freed on each return after it was loaded.
int CLIENT_main(int argc, char **argv, CLIENT_def *def)
{
    if (argc < 2) {
        fprintf(stderr, "Usage: %s %s\n", argc > 0 && argv[0] ? argv[0] : "", def->usage_arg ? def->usage_arg : "PREFIX");
        return 1;
    }
    const char *prefix = argv[1];
    g_def = def;
    g_logname = prefix;
    g_stages = Stages{};
    // Registered after the definition, the prefix and the empty flags are in place, because the
    // handler reads them. The usage exit above comes before it and has nothing to undo.
    atexit(atexit_cleanup);
    UTIL_exit_signal_poll_setup();
    // Both choices are fixed before pre_init runs, so a client has to set no_log and
    // no_avg_control in its table and not in that hook. Without a log there is no average control
    // either.
    BOOL use_log = !def->no_log;
    BOOL use_avg = use_log && !def->no_avg_control;

    if (!LIBVAK_init(prefix)) {
        VAK_ASSERT_FAILED("LIBVAK_init(argv[1])");
        return 2;
    }
    g_stages.library = TRUE;

    CONF_node *root = CONF_get_default();
    if (root == NULL) {
        VAK_ASSERT_FAILED("(root=CONF_get_default()) != NULL");
        return 3;
    }
    CONF_node *local = CONF_lookup_tree(root, prefix);
    if (local == NULL) {
        VAK_NOTE("Unable to find %s \"%s\", aborting", def->section_word ? def->section_word : "prefix", prefix);
        CONF_free(root);
        return 3;
    }
    VAKMSG_connect_params mp;
    VAKMSG_init_params(&mp);

    // Runs before the ports are parsed, the links are made and the record tables are read, so the
    // hook can still change those parts of def.
    if (def->pre_init)
        def->pre_init(root, local, prefix);

    SERIALD_connect_params sc, log_sc;
    SERIALD_port_params pp, log_pp;
    memset(&sc, 0, sizeof sc);
    memset(&log_sc, 0, sizeof log_sc);
    memset(&pp, 0, sizeof pp);
    memset(&log_pp, 0, sizeof log_pp);
    if (!def->no_port) {
        const char *port = CONF_lookup(local, "Port");
        if (port == NULL || !SERIALCOM_breakdown_port_string(port, &sc, &pp)) {
            VAK_NOTE("No/invalid port specified, aborting");
            CONF_free(root);
            return 3;
        }
    }
    // Must follow the parsing of Port, which fills pp and would otherwise overwrite the forced
    // bits.
    if (def->force_flow_cont)
        pp.flow_cont = def->flow_cont;
    const char *out_port = CONF_lookup(local, "OutPort");
    // A missing or invalid OutPort just leaves the output link unused, unlike Port, where it ends
    // the start-up.
    BOOL use_log_serial = out_port != NULL && SERIALCOM_breakdown_port_string(out_port, &log_sc, &log_pp);

    SERIALD_connect_params ext_sc;
    SERIALD_port_params ext_pp;
    memset(&ext_sc, 0, sizeof ext_sc);
    memset(&ext_pp, 0, sizeof ext_pp);
    const char *ext_port = def->extra_port_key && def->extra_link ? CONF_lookup(local, def->extra_port_key) : NULL;
    def->extra_link_used = ext_port != NULL && SERIALCOM_breakdown_port_string(ext_port, &ext_sc, &ext_pp);
    // Kept beyond the start-up because the link may come up later, when CLIENT_extra_link_state
    // needs them.
    g_extra_pp = ext_pp;
    g_extra_pp_set = FALSE;

    mp.host_override = VAKMSG_get_host_str(root, local);
    mp.id_str = prefix;

    if (!INST_connect(&g_lnk, &mp, def->no_port ? NULL : &sc, use_log_serial ? &log_sc : NULL,
                      def->extra_link_used ? def->extra_link : (SERIALCOM_link *)NULL, &ext_sc,
                      (SERIALCOM_link *)NULL)) {
        VAK_NOTE("Unable to initialize serial server and message links");
        CONF_free(root);
        return 4;
    }
    // Set before the handshake is awaited, so a failed handshake still disconnects the links on
    // exit.
    g_stages.links = TRUE;
    // Has to come before INST_wait_connected, or an extra port that hangs would hold back the
    // start-up.
    if (def->extra_link_used)
        INST_set_link_optional(&g_lnk, def->extra_link);
    if (!INST_wait_connected(&g_lnk)) {
        VAK_NOTE("Unable to establish link to the server");
        CONF_free(root);
        return exit_code(def->exit_handshake, 6);
    }

    if (def->shared_io) {
        if (!IO_init()) {
            VAK_NOTE("%s", def->io_fail_text ? def->io_fail_text : "Unable to initialize IO control");
            CONF_free(root);
            return exit_code(def->exit_io, 6);
        }
        g_stages.io = TRUE;
    }

    if (!def->no_register)
        do_register(root, local, prefix);

    if (use_log) {
        if (!LOG_init(&g_logfile)) {
            VAK_NOTE("Unable to init log file");
            CONF_free(root);
            return exit_code(def->exit_log, 7);
        }
        if (!open_log(root, local)) {
            VAK_NOTE("Unable to open log file");
            CONF_free(root);
            return exit_code(def->exit_log, 7);
        }
        // Set after both the init and the open succeeded, so the exit handler closes a series only
        // if it was opened.
        g_stages.log = TRUE;
    }

    if (use_avg) {
        if (!LOG_avg_control_init(&g_lac, root, local)) {
            VAK_NOTE("Unable to initialize log average control");
            CONF_free(root);
            return exit_code(def->exit_avg, 8);
        }
        g_stages.avg = TRUE;
    }

    if (!def->no_port)
        SERIALCOM_set_port_params(&g_lnk.sc_lnk, &pp);
    if (use_log_serial)
        SERIALCOM_set_port_params(&g_lnk.log_sc_lnk, &log_pp);
    // First try at setting the extra port's parameters; the result is ignored because the link may
    // still be connecting.
    if (def->extra_link_used)
        CLIENT_extra_link_state();
    subscribe();
    if (use_log)
        LOG_register_link(&g_logfile, &g_lnk.msg_lnk, def->write_monitor, def->write_avg);
    if (use_avg)
        LOG_avg_register_link(&g_lac, &g_lnk.msg_lnk);
    if (def->shared_io)
        IO_register_link(&g_lnk.msg_lnk);

    if (def->post_init)
        def->post_init(root, local, prefix);
    // post_init is the last hook to be given root and local. What a client needs from them later
    // has to be taken out by then.
    CONF_free(root);
    g_stages.running = TRUE;

    // The averages start empty, before the first messages and samples can reach them.
    if (def->clear_avgs && use_avg)
        def->clear_avgs();
    UTIL_startupokay();
    // What the server replayed at the handshake (kept contamination, bypass)
    // reaches the average control before the first sample.
    VAKMSG_process_messages(&g_lnk.msg_lnk, def->message_proc, NULL);

    // no_port is tested first, so own_loop is not used by a client without an instrument port.
    if (def->no_port)
        portless_loop();
    else if (def->own_loop)
        def->own_loop();
    else
        comms_loop();
    leave_loop();
    return 0;
}
