// Client of the particle-into-liquid sampler: a status poll every 5 s and
// a queue of acquisition commands issued as the reported state allows.
#include <cstring>
#include <deque>

#include "client.h"
#include "eventat.h"
#include "msg_list.h"
#include "pils_core.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr double kPollEvery = 5.0;

// The front goes out first, and at most one entry is issued per status report.
std::deque<acquire_queue_type> g_acquire_queue;
// The log rows point into this object, so each new report replaces what they show.
NET_PILS_Instant g_last_report;
char g_last_command[64];
// The pending poll, or NULL when none is scheduled; queue() and drop_poll() rely on that.
EVENTAT_event *g_eva_poll_status;
BOOL g_poll_failed;  // the loop's next pass ends the comms
// The string rows take the address of a pointer, so these pointers stand between the table and the
// text buffers.
const char *g_log_mode = g_last_report.mode;
const char *g_log_submode = g_last_report.submode;
const char *g_log_error = g_last_report.error;
const char *g_log_command = g_last_command;
// DWORD copies for the integer log rows, refreshed before the "i" record is written.
DWORD g_log_tip_pos, g_log_vials_left, g_log_sec_rem;

void send_status(BOOL up)
{
    NET_PILS_Status st{up};
    CLIENT_send(MSG_PILS_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &st, sizeof st);
}

BOOL write_command(const char *cmd)
{
    char line[40];
    snprintf(line, sizeof line, "%s\r\n", cmd);
    return SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, line, -1);
}

// TRUE also when nothing was due: an empty queue or a state that doesn't allow the front entry is
// no error. FALSE means the write failed, and it travels up through process_report to end the
// comms.
BOOL issue_next_acquire(BOOL paused, BOOL sampling)
{
    if (g_acquire_queue.empty() || !PILS_may_issue(g_acquire_queue.front().aa, paused, sampling))
        return TRUE;
    char cmd[32];
    PILS_command_text(g_acquire_queue.front(), cmd, sizeof cmd);
    if (!write_command(cmd))
        return FALSE;
    // Set before logging, because the "c" record reads this text.
    snprintf(g_last_command, sizeof g_last_command, "Issued: %s", cmd);
    LOG_write(&g_logfile, &g_lnk, "c", UTIL_ftime());
    // Removed only after a successful write, so a command that couldn't be sent waits for the next
    // connection.
    g_acquire_queue.pop_front();
    return TRUE;
}

// Common path for polled replies and for lines that arrive unasked. It stores the report,
// publishes and logs it, then uses its state to decide on the next queued command.
BOOL process_report(const char *line)
{
    if (!PILS_parse_report(line, UTIL_ftime(), &g_last_report))
        return FALSE;
    CLIENT_send(MSG_PILS_INSTANT, MSGFLAG_BROADCAST, &g_last_report, sizeof g_last_report);
    g_log_tip_pos = (DWORD)g_last_report.tip_pos;
    g_log_vials_left = (DWORD)g_last_report.vials_left;
    g_log_sec_rem = (DWORD)g_last_report.sec_rem;
    LOG_write(&g_logfile, &g_lnk, "i", g_last_report.start_time);
    // Only the exact mode "Pause" counts as paused.
    return issue_next_acquire(strcmp(g_last_report.mode, "Pause") == 0, g_last_report.sample);
}

// One status exchange; FALSE ends the comms.
BOOL status_exchange(double timeout)
{
    if (!write_command("status"))
        return FALSE;
    char line[256];
    return CLIENT_read_line(timeout, -1, line, sizeof line) && process_report(line);
}

void poll_status(EVENTAT_params *p, EVENTAT_action *a, void *)
{
    if (status_exchange(2.0)) {
        // Based on the scheduled time, so the time an exchange takes doesn't stretch the 5 s
        // rhythm.
        a->repeat_time = p->sched_time + kPollEvery;
        return;
    }
    // No repeat is set, so the event ends here and its handle must be forgotten. The callback
    // can't end the comms itself; the flag makes instrument_work do so.
    g_eva_poll_status = NULL;
    g_poll_failed = TRUE;
}

// May be called with no poll pending, so the start and the end of comms can both use it.
void drop_poll()
{
    if (g_eva_poll_status != NULL)
        EVENTAT_delete(g_eva_poll_status);
    g_eva_poll_status = NULL;
}

BOOL start_comms()
{
    // Clears any earlier poll first, so that two never run side by side.
    drop_poll();
    g_poll_failed = FALSE;
    SERIALCOM_flush(&g_lnk.sc_lnk, 0.5, SERIALCOM_burst_timeout(&g_lnk.sc_lnk));
    // The first exchange gets 5 s instead of the 2 s of later polls. It handles a full report, so
    // a command queued while comms were down may already go out here.
    if (!status_exchange(5.0))
        return FALSE;
    send_status(TRUE);
    g_eva_poll_status = EVENTAT_add(UTIL_ftime() + kPollEvery, poll_status, NULL, 0);
    return TRUE;
}

BOOL instrument_work()
{
    if (g_poll_failed)
        return FALSE;
    char line[256];
    // Silence is no failure here, because poll_status watches for missing replies. A line that
    // does arrive must parse, or the comms end.
    if (!CLIENT_read_line(2.0, -1, line, sizeof line))
        return TRUE;
    return process_report(line);
}

void drop_comms()
{
    send_status(FALSE);
    drop_poll();
}

// Brings the poll forward to now, so a new command doesn't wait up to 5 s for a report that
// permits it. Without a pending poll the entry simply stays queued.
void queue(acquire_action aa, int n)
{
    g_acquire_queue.push_back({aa, n});
    if (g_eva_poll_status != NULL)
        EVENTAT_reschedule(g_eva_poll_status, UTIL_ftime());
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_PILS_QUEUE_CLEAR:
        g_acquire_queue.clear();
        break;
    case MSG_PILS_QUEUE_FILTER:
        if (pm->pds != NULL)
            queue(AA_FILTER, ((const NET_PILS_Acquire *)pm->pds)->n);
        break;
    case MSG_PILS_QUEUE_SAMPLE:
        if (pm->pds != NULL)
            queue(AA_SAMPLE, ((const NET_PILS_Acquire *)pm->pds)->n);
        break;
    case MSG_PILS_QUEUE_SHUTDOWN:
        // A shutdown has no count, so n is -1. Queued this way, it waits behind earlier entries
        // and for a state that allows it.
        queue(AA_SHUTDOWN, -1);
        break;
    case MSG_PILS_SHUTDOWN:
        // The immediate shutdown drops what is queued and skips the state check that queued
        // commands go through.
        g_acquire_queue.clear();
        write_command("shutdown");
        break;
    default:
        break;
    }
}

const LOG_map_defn g_lmd[] = {
    {"T1", "*@03.0f", nullptr, LVT_DOUBLE, &g_last_report.T_tip, nullptr, nullptr, nullptr, "Tip temperature (C)"},
    {"T2", "*@03.0f", nullptr, LVT_DOUBLE, &g_last_report.T_heater, nullptr, nullptr, nullptr,
     "Heater temperature (C)"},
    {"Q", "*@03.0f", nullptr, LVT_DOUBLE, &g_last_report.Q, nullptr, nullptr, nullptr, "Flow (lpm)"},
    {"ZMode", "%s", "Z", LVT_PTR, &g_log_mode, nullptr, nullptr, nullptr, "Primary mode"},
    {"ZSubmode", "%s", "Z", LVT_PTR, &g_log_submode, nullptr, nullptr, nullptr, "Secondary mode"},
    {"ZError", "%s", "Z", LVT_PTR, &g_log_error, nullptr, nullptr, nullptr, "Error description"},
    {"ZTipPos", "%02d", "99", LVT_DWORD, &g_log_tip_pos, nullptr, nullptr, nullptr, "Carousel position"},
    {"ZVialsLeft", "%02d", "99", LVT_DWORD, &g_log_vials_left, nullptr, nullptr, nullptr,
     "Vials remaining in acquire"},
    {"S", "%03d", "999", LVT_DWORD, &g_log_sec_rem, nullptr, nullptr, nullptr, "Seconds remaining"},
    {"ZCommand", "%s", "Z", LVT_PTR, &g_log_command, nullptr, nullptr, nullptr, "Command issued"},
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "i" is written per report and "c" per issued command, so neither depends on an averaging
// interval.
const CLIENT_record g_records[] = {
    {"i", "F;T1;T2;Q;ZMode;ZSubmode;ZError;ZTipPos;ZVialsLeft;S", nullptr},
    {"c", "ZCommand", nullptr},
    {nullptr, nullptr, nullptr},
};

void pre_init(CONF_node *, CONF_node *, const char *)
{
    g_eva_poll_status = NULL;
    PILS_clear_report(&g_last_report);
    g_last_command[0] = '\0';
    g_acquire_queue.clear();
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Announces the comms as down before the first connection; g_eva_poll_status is NULL after
    // pre_init, so there is no poll to delete.
    drop_comms();
}

void instrument_cleanup()
{
    g_acquire_queue.clear();
}

// Serves as both the monitor and the average hook, since the records are written as reports and
// commands occur.
void write_nothing(LOG_file *, FTIME) {}

const char *const g_groups[] = {"pils,queue", "pils,command", nullptr};

} // namespace

int main(int argc, char **argv)
{
    // Static, so fields not assigned below start as zero or null.
    static CLIENT_def d;
    d.inst_type = "pils";
    d.revision = "!fil;vak2;revision,$Revision: 3374 $ Aug 21 2014 14:24:08";
    d.lmd = g_lmd;
    d.records = g_records;
    d.filter_groups = g_groups;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.write_monitor = write_nothing;
    d.write_avg = write_nothing;
    d.instrument_cleanup = instrument_cleanup;
    return CLIENT_main(argc, argv, &d);
}
