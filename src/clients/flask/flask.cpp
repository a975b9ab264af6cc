// Client of the flask sampling package: a menu terminal driven as an
// operator would, its report lines followed through each flask's fill.
#include <cstring>
#include <string>

#include "client.h"
#include "flask_core.h"
#include "msg_list.h"
#include "net_ds/gps.h"
#include "serialcom.h"
#include "util.h"

namespace {

constexpr const char *kTopPrompt = "AS>\nAS/AUTO>";
constexpr double kPromptWait = 2.0;

FLASK_state S;
NET_FLASK_Status g_status;
NET_GPS_Fixinfo g_gps_fix;
// The log row needs the address of a pointer. This one points into g_status, so a serial number
// read later shows up in the log by itself.
const char *g_log_sernum = g_status.sernum;
// Copy of the last filled flask's number in the DWORD type that the log row expects.
DWORD g_log_flask;

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

void send_info()
{
    CLIENT_send(MSG_FLASK_INFO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &S.info, sizeof S.info);
}

void send_status()
{
    CLIENT_send(MSG_FLASK_STATUS, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &g_status, sizeof g_status);
}

BOOL write(const char *text)
{
    return SERIALCOM_write_string_blocking(port(), text, -1);
}

BOOL flush()
{
    return SERIALCOM_flush(port(), 0.5, SERIALCOM_burst_timeout(port()));
}

// Leaves any menu and asks for the top prompt again.
BOOL top()
{
    // Two Q commands back out of nested menus. The flush drops their output, so the prompt found
    // next is the answer to the final return.
    return write("Q\rQ\r") && flush() && write("\r");
}

// Collects input in a window across reads, so a prompt split between two reads is still found.
// Gives up after kPromptWait, or at once on a read error.
BOOL wait_prompt(const char *prompt)
{
    std::string window;
    FTIME until = UTIL_ftime() + kPromptWait;
    BYTE buf[FLASK_PROMPT_WINDOW];
    for (;;) {
        long n = SERIALCOM_read_new(port(), buf, sizeof buf);
        if (n < 0)
            return FALSE;
        if (n > 0) {
            FLASK_window_append(&window, (const char *)buf, (size_t)n);
            if (FLASK_prompt_found(window, prompt))
                return TRUE;
        }
        if (UTIL_ftime() >= until)
            return FALSE;
        // Pauses only when nothing arrived, to avoid spinning; while data flows it reads on
        // without delay.
        if (n == 0)
            UTIL_fsleep(0.01);
    }
}

// Sending waits for the prompt, because the menus take a command only in the right place. Callers
// chain these with && so that the first missing prompt stops the sequence.
BOOL issue_command_prompt(const char *prompt, const char *command)
{
    return wait_prompt(prompt) && write(command);
}

// Reads lines until one holds text, each read up to per_read, all within
// total; the line found goes to found.
BOOL read_until_line(const char *text, double per_read, double total, std::string *found)
{
    FTIME until = UTIL_ftime() + total;
    char line[256];
    // The total is tested between reads, so the last read may run past it by up to per_read. A
    // read that times out is not an error here.
    while (UTIL_ftime() < until) {
        if (!CLIENT_read_line(per_read, -1, line, sizeof line))
            continue;
        if (strstr(line, text) != NULL) {
            if (found)
                *found = line;
            return TRUE;
        }
    }
    return FALSE;
}

// Goes through the FIX MEMORY menu and confirms with Y, then gives the unit 5 s and discards what
// it printed.
BOOL fix_memory()
{
    if (!top() || !issue_command_prompt(kTopPrompt, "F\r") || !issue_command_prompt("FIX MEMORY>", "F\rY\r"))
        return FALSE;
    UTIL_fsleep(5.0);
    return flush();
}

BOOL check_system_test()
{
    // strstr compares exactly, so changing the spelling of this text would change what is matched.
    return read_until_line("system test succesful", 20.0, 120.0, NULL);
}

BOOL get_serial_number()
{
    std::string line;
    if (!read_until_line("Serial Number", 2.0, 10.0, &line))
        return FALSE;
    FLASK_serial_number(line.c_str(), g_status.sernum, sizeof g_status.sernum);
    return TRUE;
}

// Runs the self test, reads the serial number from the history menu, and only then reports the
// link as up. A failure at any step returns FALSE with have_comms untouched.
BOOL start_comms()
{
    // A normal start spends the full 2 s here, as the error text doesn't appear. The memory is
    // repaired only if it does.
    if (wait_prompt("limits checksum error") && !fix_memory())
        return FALSE;
    if (!flush() || !top() || !issue_command_prompt(kTopPrompt, "T\r") || !issue_command_prompt("TEST>", "S\r") ||
        !check_system_test() || !write("Q\rQ\r") || !flush())
        return FALSE;
    if (!write("H\r") || !issue_command_prompt("HISTORY>", "N\r") || !get_serial_number() || !write("Q\rQ\r") ||
        !flush())
        return FALSE;
    g_status.have_comms = TRUE;
    send_status();
    return TRUE;
}

// Samples are zero-based here and one-based in the menu, so 0 sends "1" and 11 sends "12".
BOOL start_sample(int n)
{
    char num[16];
    snprintf(num, sizeof num, "%d\r", n + 1);
    return top() && issue_command_prompt(kTopPrompt, "M\r") && issue_command_prompt("MANUAL>", "S\r") &&
           issue_command_prompt("ample", num) && issue_command_prompt("(Y/N):", "Y\r");
}

// Walks through the setup menu for each of the 12 samples, entering 100 as the altitude and an
// empty answer for latitude, longitude and the last prompt. A missing prompt stops it with the
// earlier samples already entered.
BOOL set_default_plan()
{
    if (!top() || !issue_command_prompt(kTopPrompt, "S\r") || !issue_command_prompt("SETUP>", "S\r"))
        return FALSE;
    for (int i = 1; i <= 12; i++) {
        char num[16];
        snprintf(num, sizeof num, "%d\r", i);
        // The prompts are matched without their first letter, so its case doesn't matter.
        if (!issue_command_prompt("SETUP PLAN>", "A\r") || !issue_command_prompt("ample (1-12):", num) ||
            !issue_command_prompt("ltitude", "100\r") || !issue_command_prompt("atitude", "\r") ||
            !issue_command_prompt("ongitude", "\r") || !issue_command_prompt("ear:", "\r"))
            return FALSE;
    }
    return TRUE;
}

// FALSE is returned for a bad line alone. A line that changes nothing returns TRUE without a
// broadcast.
BOOL process_report(const char *line)
{
    switch (FLASK_process_report(&S, line, UTIL_ftime())) {
    case FLASK_REPORT_BAD:
        return FALSE;
    case FLASK_REPORT_NONE:
        return TRUE;
    case FLASK_REPORT_FILLED:
        // Must be set before LOG_write, which reads the number through the log table. The record
        // is dated with the flask's fill time and not with the time of writing.
        g_log_flask = (DWORD)S.last_flask;
        LOG_write(&g_logfile, &g_lnk, "s", S.info.fill_times[S.info.active_flask]);
        break;
    case FLASK_REPORT_CHANGED:
        break;
    }
    send_info();
    return TRUE;
}

BOOL instrument_work()
{
    char line[256];
    // A quiet terminal is normal between fills, so a read without a line still counts as success.
    if (!CLIENT_read_line(5.0, 1.0, line, sizeof line))
        return TRUE;
    return process_report(line);
}

// Reports the link as down, then lets FLASK_drop update the fill state before that is sent.
// post_init calls it too, so a disconnected status is published before the first connection.
void drop_comms()
{
    g_status.have_comms = FALSE;
    send_status();
    FLASK_drop(&S);
    send_info();
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    switch (pm->msg->msg) {
    case MSG_FLASK_START_SAMPLE:
        if (pm->pds != NULL) {
            int n = ((const NET_FLASK_StartSample *)pm->pds)->sample;
            // The 12 samples are 0 to 11; any other number is ignored without touching the
            // terminal.
            if (n >= 0 && n <= 11)
                start_sample(n);
        }
        break;
    case MSG_FLASK_RESET_PLAN:
        set_default_plan();
        break;
    // Keeps the latest fix for the log rows, so a fill is logged with the last position received.
    case MSG_GPS_INSTANT:
        if (pm->pds != NULL)
            g_gps_fix = *(const NET_GPS_Fixinfo *)pm->pds;
        break;
    default:
        break;
    }
}

const LOG_map_defn g_lmd[] = {
    {"Ff", "%s", "9999", LVT_PTR, &g_log_sernum, nullptr, nullptr, nullptr, "Flask controller serial number"},
    {"Fn", "%02d", "99", LVT_DWORD, &g_log_flask, nullptr, nullptr, nullptr, "Flask number"},
    {"Q", "*@02.1f", nullptr, LVT_DOUBLE, &S.final_flow, nullptr, nullptr, nullptr, "Final flow on flask"},
    {"P", "*@02.1f", nullptr, LVT_DOUBLE, &S.final_pressure, nullptr, nullptr, nullptr, "Final pressure on flask"},
    {"LAT", "*@03.4f", nullptr, LVT_DOUBLE, &g_gps_fix.latitude, nullptr, nullptr, nullptr, "Latitude"},
    {"LON", "*@04.4f", nullptr, LVT_DOUBLE, &g_gps_fix.longitude, nullptr, nullptr, nullptr, "Longitude"},
    {"ALT", "*@04.1f", nullptr, LVT_DOUBLE, &g_gps_fix.altitude, nullptr, nullptr, nullptr, "Altitude"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CLIENT_record g_records[] = {
    {"s", "Ff;Fn;Q;P;LAT;LON;ALT", nullptr},
    {nullptr, nullptr, nullptr},
};

void pre_init(CONF_node *, CONF_node *, const char *)
{
    FLASK_reset(&S);
    // Until a fix arrives, the position is logged as missing and not as zero.
    g_gps_fix = NET_GPS_Fixinfo{MVC, MVC, MVC, MVC, MVC, -1};
}

void post_init(CONF_node *, CONF_node *, const char *)
{
    drop_comms();
}

const char *const g_groups[] = {"gps", nullptr};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def d;
    d.inst_type = "flask";
    d.revision = "!fil;vak2;revision,$Revision: 3374 $ Aug 21 2014 14:24:05";
    d.lmd = g_lmd;
    d.records = g_records;
    d.filter_groups = g_groups;
    d.pre_init = pre_init;
    d.post_init = post_init;
    d.start_comms = start_comms;
    d.instrument_work = instrument_work;
    d.drop_comms = drop_comms;
    d.message_proc = message_proc;
    d.no_avg_control = TRUE;
    d.pause_kind = CLIENT_PAUSE_INST_SLEEP;
    d.pause = 0.5;
    return CLIENT_main(argc, argv, &d);
}
