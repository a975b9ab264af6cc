// The shape every acquisition client shares: prefix argument, start-up
// stages with their exit statuses, registration, data log and average
// control, filters, the comms loop with its retries and monitor texts, and
// the exit handler that undoes the stages reached. A client fills a
// CLIENT_def with its hooks and tables and calls CLIENT_main from main.
#pragma once

#include "conf.h"
#include "consts.h"
#include "inst.h"
#include "log.h"
#include "vakmsg.h"

// Globals that the skeleton and the hooks share.
extern INST_link g_lnk;
extern LOG_file g_logfile;
extern LOG_avg_control g_lac;
extern const char *g_logname;
extern BOOL g_have_comms;
extern int g_bad_reports;

typedef void (*CLIENT_init_hook)(CONF_node *root, CONF_node *local, const char *prefix);

// One record type of the data log series.
struct CLIENT_record {
    const char *code;
    const char *lrd;          // default column list
    const LOG_map_defn *lmd;  // NULL: the client's table (CLIENT_def::lmd)
    // TRUE: column names that already hold '_' take no "fil;name" suffix.
    BOOL keep_underscored_names = FALSE;
};

// How the comms loop pauses after a pass whose last attempt was good: comms
// up, just restored, or just lost (then before the restart).
enum CLIENT_pause_kind {
    CLIENT_PAUSE_NONE,        // the next pass follows at once
    CLIENT_PAUSE_SLEEP,       // a plain sleep
    CLIENT_PAUSE_INST_SLEEP,  // INST_sleep: ends early when a link goes down
};

struct CLIENT_def {
    const char *inst_type;  // registration type word
    const char *revision;   // "!fil;vak2;revision,..." header line
    // The client's loggable variables. Read after pre_init, which may point
    // it at a table combined with shared I/O inputs.
    const LOG_map_defn *lmd;
    // Record types, ended by a NULL code; read after pre_init, so pre_init
    // may fill them.
    const CLIENT_record *records;
    // Group lists to accept beyond "log", ended by NULL.
    const char *const *filter_groups;

    CLIENT_init_hook pre_init;
    CLIENT_init_hook post_init;
    BOOL (*start_comms)(void);
    // NULL: comms stay up until the client clears g_have_comms itself (a
    // timed event that reads the instrument, say).
    BOOL (*instrument_work)(void);
    void (*drop_comms)(void);
    VAKMSG_process_message_cb message_proc;
    LOG_write_record write_monitor;
    LOG_write_record write_avg;
    void (*clear_avgs)(void);
    void (*instrument_cleanup)(void);
    // Optional: the client's own releases of the log stage (shared I/O
    // inputs and the like), run after the series is closed.
    void (*log_stage_cleanup)(void);
    // Optional: a step of the client's own in every pass, before the
    // messages are processed (after the timed events without a port).
    void (*loop_step)(void);

    // Comms loop settings; zero values keep the skeleton's behaviour.
    CLIENT_pause_kind pause_kind;
    double pause;              // seconds, with pause_kind
    BOOL second_message_pass;  // process messages once more after the pause
    double retry_wait;         // after a failed start; 0: 20 s
    double first_start_delay;  // before the first start_comms
    BOOL retry_failed_pass;    // run a failed instrument_work once more at once
    // No average control: nothing follows the average messages and
    // clear_avgs is not called.
    BOOL no_avg_control;
    // No data log series either (and so no average control): no records,
    // no log links, no "log" filter; write_monitor and write_avg are not
    // used.
    BOOL no_log;
    // The shared I/O registry as a stage of its own: IO_init once the
    // server link is up (before the registration), IO_register_link after
    // the log links, IO_cleanup between the data log and the links. The
    // client still lists "io" among its filter groups.
    BOOL shared_io;
    const char *io_fail_text;  // NULL: "Unable to initialize IO control"
    // No instrument port: no "Port" (only the optional "OutPort"), no comms
    // states, no instrument_work; the loop processes the messages, leaves
    // when a link is down or the exit flag is set, runs the timed events and
    // loop_step, then waits idle_wait (0: 5 ms) so an idle client stays
    // idle.
    BOOL no_port;
    double idle_wait;
    // No instrument registration (a program that stays off the displays).
    BOOL no_register;
    // Exit statuses where a client departs from the skeleton's; 0 keeps
    // the skeleton's (handshake 6, shared I/O 6, data log 7, average
    // control 8).
    int exit_handshake;
    int exit_io;
    int exit_log;
    int exit_avg;
    // Optional: a further serial link, connected with the others when the
    // section's key extra_port_key holds a valid port string; its port
    // parameters are set like the instrument port's. The skeleton sets
    // extra_link_used. The program does without it: a port the daemon
    // cannot open, a connect that hangs or a link that closes holds back
    // neither the start-up nor the loop; the client watches it with
    // CLIENT_extra_link_state.
    const char *extra_port_key;
    SERIALCOM_link *extra_link;
    BOOL extra_link_used;
    // Optional: the argument's name in the usage text (NULL: "PREFIX") and
    // the section's in the not-found note (NULL: "prefix").
    const char *usage_arg;
    const char *section_word;
    // Lost comms are restarted at once, without the client's pause, and a
    // failed restart is tried again at once instead of after retry_wait.
    BOOL retry_at_once;
    // Optional: the client's own comms loop, run after the start-up
    // handshake in place of the skeleton's; it returns when the program is
    // to end (exit status 0). start_comms and instrument_work are then not
    // called by the skeleton.
    void (*own_loop)(void);
    // TRUE: the port's flow-control bits become flow_cont whatever the Port
    // text says.
    BOOL force_flow_cont;
    BYTE flow_cont;
};

// Runs the program; returns its exit status (the exit handler is
// registered with atexit, so return it from main or pass it to exit).
int CLIENT_main(int argc, char **argv, CLIENT_def *def);

// The standard line reader: one report per line from the instrument port,
// up to "\n\r" in 256 bytes; FALSE when nothing came within timeout or at
// the eleventh bad report since comms were last started.
BOOL CLIENT_line_work(double timeout, BOOL (*process_report)(const char *line));
// The same reader with the client's own stop bytes and buffer size (a line
// holds at most size - 1 characters).
BOOL CLIENT_line_work_sized(double timeout, const char *stops, size_t size,
                            BOOL (*process_report)(const char *line));
// The extra link: 1 up (its port parameters are set the first time it is
// seen up), 0 while it still connects (the start does not wait for it), -1
// when it failed, closed or is not used.
int CLIENT_extra_link_state(void);
// The monitor text "<prefix>: <text>" with the current time.
void CLIENT_monitor(const char *text);
// Waits up to seconds for the instrument port's request to finish; TRUE when
// it finished and succeeded. Once the exit flag is up a request returns at
// once while it is still out, so exit commands wait with this.
BOOL CLIENT_wait_request(double seconds);
// Queues a catalogued message with its payload (sz 0 for none) from the
// client's link; dest NULL with MSGFLAG_BROADCAST in flags for everyone.
void CLIENT_send(NETMSG_type type, DWORD flags, const void *data, size_t sz, const char *dest = NULL);
// One line from the instrument port up to "\n\r" (timeout and burst -1 for
// none), at most size - 1 characters; FALSE when none came.
BOOL CLIENT_read_line(double timeout, double burst, char *buf, size_t size);
// A blocking write of text to the instrument port, without timeout.
BOOL CLIENT_write(const char *text);
// CLIENT_write and CLIENT_read_line for exit commands too: once the exit
// flag is up a request returns while it is still out, so these then wait
// for it (the write up to wait seconds, the read up to its timeout + 1 s).
BOOL CLIENT_write_waited(const char *text, double wait);
BOOL CLIENT_read_line_waited(double timeout, double burst, char *buf, size_t size);
// Discards what the instrument port has buffered (-1: no timeout).
BOOL CLIENT_flush(double timeout, double burst);
