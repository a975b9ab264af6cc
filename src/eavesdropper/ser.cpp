// The port side: the port list and selector, the link to the serial daemon
// (started here when it cannot be reached), the line parameters and the
// exclusive mode.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <curses.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cursdialog.h"
#include "datafilter.h"
#include "diag.h"
#include "eavesdropper.h"
#include "prgpipe.h"
#include "serialcom.h"
#include "util.h"

namespace {

// Links the eavesdropper to the serial daemon for one chosen port and offers the dialogs that pick
// the port and its settings. The dialogs mostly edit shared state: closing the selector triggers a
// reconnect if the choice differs from the connected port, and APPLY sends the line parameters.
// SER_reconnect drops the old link, tries the daemon and, once per run, starts it if that fails.
// SER_think then runs on each main loop pass, sending pending settings, passing incoming bytes to
// the data filter and writing out what the filter generates.
const char *const k_none = "*NONE*";
// One fetch takes all the daemon can hold: bytes beyond the buffer would be
// lost, the daemon having handed them over already.
constexpr size_t k_fetch = SERIALD_DEFAULT_MAX_BUFFER + 1;
// Upper limit on the bytes sent to the port in one SER_think pass.
constexpr size_t k_send_max = 512;

// chosen is the port the user wants, connected the one the link is on; they differ while
// disconnected or after a new choice. Clearing configured asks SER_think to send the daemon
// settings again.
struct {
    char chosen[64] = "/dev/ttyUSB0";
    char connected[64] = "*NONE*";
    BOOL open = FALSE;
    BOOL configured = FALSE;
    BOOL exclusive = FALSE;
    BOOL spawn_tried = FALSE;
    pid_t spawned = -1;
    // The option menus edit this copy in place; only apply_port sends it to the daemon.
    SERIALD_port_params pps{9600, 8, 0, 1, 0};
    SERIALCOM_link link{};
    std::vector<SER_port_entry> ports;
    CURSDIALOG_widget *port_button = NULL; // row 1 of the open selector
    // Valid only while the flow control dialog is open; flow_closed sets them back to NULL.
    CURSDIALOG_widget *flow[5] = {};
} g_ser;

// May be called with no link open; the shown port name then simply stays or becomes *NONE*.
void disconnect(void)
{
    if (g_ser.open)
        SERIALCOM_disconnect(&g_ser.link);
    g_ser.open = FALSE;
    UTIL_strncpynt(g_ser.connected, k_none, sizeof g_ser.connected);
}

BOOL try_connect(void)
{
    SERIALD_connect_params cps;
    memset(&cps, 0, sizeof cps);
    UTIL_strncpynt(cps.port_name, g_ser.chosen, sizeof cps.port_name);
    return SERIALCOM_connect(&cps, &g_ser.link);
}

// Starts the daemon at most once per run, since spawn_tried is never cleared, and returns TRUE
// only when a connection through it succeeded. The user interface stands still meanwhile: eight
// waits of 0.25 s add up to 2 s, plus the time of the connection attempts.
BOOL SER_checkspawn(void)
{
    if (g_ser.spawn_tried || g_ser.spawned != -1)
        return FALSE;
    g_ser.spawn_tried = TRUE;
    pid_t pid = fork();
    if (pid == -1)
        return FALSE;
    if (pid == 0) {
        sigset_t set;
        // The signal mask survives exec, so the daemon starts with SIGINT as the one signal left
        // unblocked among those that can be blocked. Setting the default action also undoes an
        // inherited ignore, which exec would keep.
        sigfillset(&set);
        sigdelset(&set, SIGINT);
        sigprocmask(SIG_SETMASK, &set, NULL);
        signal(SIGINT, SIG_DFL);
        char *const argv[] = {(char *)"vak2.seriald", NULL};
        execvp("vak2.seriald", argv);
        fprintf(stderr, "execvp: %s\n", strerror(errno));
        // _exit skips the atexit handlers copied by fork; running them here would shut down the
        // parent's screen and link from the child.
        _exit(255);
    }
    // Recorded even if no attempt below succeeds, so SER_cleanup can still end the daemon and a
    // later reconnect may reach one that was slow to start.
    g_ser.spawned = pid;
    for (int i = 0; i < 8; i++) {
        UTIL_fsleep(0.25);
        if (try_connect())
            return TRUE;
    }
    return FALSE;
}

void check_spawned(void)
{
    if (g_ser.spawned == -1)
        return;
    int status = 0;
    // With WNOHANG this returns the pid only once the daemon has ended, and collecting it leaves
    // no zombie. Forgetting the pid matters because the system may reuse it, and SER_cleanup would
    // then kill an unrelated process.
    if (waitpid(g_ser.spawned, &status, WNOHANG) == g_ser.spawned) {
        VAK_NOTE("Spawned server died permaturely");
        g_ser.spawned = -1;
    }
}

void relabel_port(void)
{
    // No selector is open, so there is no label to update.
    if (g_ser.port_button == NULL)
        return;
    char label[96];
    snprintf(label, sizeof label, " -> Port: %s", g_ser.chosen);
    CURSDIALOG_setlabel(g_ser.port_button, label);
}

// Only records the name; the connection is made when the selector closes. An empty name or the
// current one changes nothing.
void choose(const char *name)
{
    if (name[0] != 0 && strcmp(name, g_ser.chosen) != 0) {
        UTIL_strncpynt(g_ser.chosen, name, sizeof g_ser.chosen);
        relabel_port();
    }
}

void manual_done(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *act)
{
    act->close_dialog = TRUE;
    choose(text);
}

void open_manual_entry(void)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, NULL, COLS / 3, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    CURSDIALOG_widget *e =
        CURSDIALOG_add_entry(d, 1, 1, COLS / 3 > 10 ? COLS / 3 - 10 : 8, 0, 0, "Port: ", g_ser.chosen, 63,
                             manual_done, NULL, 0, NULL);
    if (e != NULL)
        CURSDIALOG_force_entry_input(d, e);
}

void entry_chosen(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    choose(((const SER_port_entry *)w_data)->port_name);
}

void other_chosen(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    open_manual_entry();
}

void open_port_list(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *)
{
    // With no configured ports a list would hold nothing but "Other", so the manual entry opens
    // directly.
    if (g_ser.ports.empty()) {
        open_manual_entry();
        return;
    }
    SER_list_layout lay = SER_layout_port_list(g_ser.ports, LINES, COLS);
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, NULL, 0, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    int i = 0;
    for (const SER_port_entry &e : g_ser.ports) {
        char label[128];
        snprintf(label, sizeof label, "%20s: %s", e.display_name, e.port_name);
        // Fills the grid column by column. With 3 rows and a width of 30, entry 4 falls in column
        // 1, row 1, and is placed at x 31, y 2.
        CURSDIALOG_add_button(d, 1 + (i / lay.rows) * lay.width, 1 + i % lay.rows, lay.width, CURSDIALOG_BUTTON_LINE,
                              0, label, entry_chosen, &e, sizeof e, NULL);
        i++;
    }
    // i is now the number of ports, so "Other" takes the next cell, the extra one
    // SER_layout_port_list counts.
    CURSDIALOG_add_button(d, 1 + (i / lay.rows) * lay.width, 1 + i % lay.rows, lay.width, CURSDIALOG_BUTTON_LINE, 0,
                          "Other", other_chosen, NULL, 0, NULL);
}

// Takes a void pointer because it is also the callback that DATAFILTER_showselection receives
// along with the button.
void relabel_mode(void *data)
{
    char label[64];
    snprintf(label, sizeof label, " -> Mode: %s", DATAFILTER_getselectedname());
    CURSDIALOG_setlabel((CURSDIALOG_widget *)data, label);
}

void open_mode(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    DATAFILTER_showselection(relabel_mode, w);
}

void relabel_exclusive(CURSDIALOG_widget *w)
{
    CURSDIALOG_setlabel(w, g_ser.exclusive ? "[*] Exclusive Mode" : "[ ] Exclusive Mode");
}

void toggle_exclusive_button(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    SER_toggle_exclusive();
    relabel_exclusive(w);
}

// Drops the button pointer, as the widget goes with its dialog, and has the daemon settings sent
// again. While disconnected, connected holds *NONE*, so closing the selector also retries an
// unchanged port.
void selector_closed(CURSDIALOG_type *, void *)
{
    g_ser.port_button = NULL;
    g_ser.configured = FALSE;
    if (strcmp(g_ser.chosen, g_ser.connected) != 0)
        SER_reconnect();
}

// Port options.

void relabel_int(CURSDIALOG_widget *w, const char *fmt, int v)
{
    char label[64];
    snprintf(label, sizeof label, fmt, v);
    CURSDIALOG_setlabel(w, label);
}

const char *parity_name(int p)
{
    return p == 0 ? "None" : p == 1 ? "Odd" : p == 2 ? "Even" : "BAD";
}

void relabel_parity(CURSDIALOG_widget *w)
{
    char label[64];
    snprintf(label, sizeof label, " -> Parity: %s", parity_name(g_ser.pps.parity));
    CURSDIALOG_setlabel(w, label);
}

// This and the three functions below serve both to label a new button and as the callback of its
// value menu, hence the void pointer.
void baud_changed(void *w)
{
    relabel_int((CURSDIALOG_widget *)w, " -> Baud rate: %d", (int)g_ser.pps.baud);
}
void bits_changed(void *w)
{
    relabel_int((CURSDIALOG_widget *)w, " -> Data bits: %d", g_ser.pps.bits);
}
void stop_changed(void *w)
{
    relabel_int((CURSDIALOG_widget *)w, " -> Stop bits: %d", g_ser.pps.stop_bits);
}
void parity_changed(void *w)
{
    relabel_parity((CURSDIALOG_widget *)w);
}

void menu_baud(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    static const DWORD values[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    static const char *const names[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
    // The menu works on untyped pointers, so the element size must match both the table and the
    // target field: a DWORD here, one byte in the three menus below. The count must match both
    // tables.
    MENUVALUE_create(values, names, &g_ser.pps.baud, sizeof(DWORD), 8, baud_changed, w, "Baud rate");
}
void menu_bits(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    static const BYTE values[] = {5, 6, 7, 8};
    static const char *const names[] = {"5", "6", "7", "8"};
    MENUVALUE_create(values, names, &g_ser.pps.bits, 1, 4, bits_changed, w, "Data bits");
}
void menu_stop(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    static const BYTE values[] = {1, 2};
    static const char *const names[] = {"1", "2"};
    MENUVALUE_create(values, names, &g_ser.pps.stop_bits, 1, 2, stop_changed, w, "Stop bits");
}
void menu_parity(CURSDIALOG_type *, void *, CURSDIALOG_widget *w, void *, CURSDIALOG_button_action *)
{
    // These codes must agree with parity_name, which turns them back into text for the button.
    static const BYTE values[] = {0, 1, 2};
    static const char *const names[] = {"None", "Odd", "Even"};
    MENUVALUE_create(values, names, &g_ser.pps.parity, 1, 3, parity_changed, w, "Parity");
}

const char *const k_flow_names[5] = {"XON,XOFF,XANY Software ", "Full traditional RTS/CTS ",
                                     "Raise RTS on transmit ", "Ignore incoming unless CTS high ",
                                     "Internal DTR/DCD "};

// Button i shows bit i of flow_cont: a value of 5 marks the first and third lines. All five are
// redrawn because switching one on can switch others off.
void relabel_flow(void)
{
    for (int i = 0; i < 5; i++) {
        if (g_ser.flow[i] == NULL)
            continue;
        char label[64];
        snprintf(label, sizeof label, "[%c] %s", (g_ser.pps.flow_cont & (1 << i)) ? '*' : ' ', k_flow_names[i]);
        CURSDIALOG_setlabel(g_ser.flow[i], label);
    }
}

void toggle_flow(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *)
{
    BYTE bit = *(const BYTE *)w_data;
    g_ser.pps.flow_cont ^= bit;
    // Conflicts are resolved only when a bit was just switched on. Full RTS/CTS excludes the two
    // partial RTS and CTS modes, which may be combined with each other; the remaining bits are
    // independent.
    if ((g_ser.pps.flow_cont & bit) != 0) {
        if (bit == SERIALD_FLOW_RTSCTS)
            g_ser.pps.flow_cont &= (BYTE) ~(SERIALD_FLOW_RTS_ON_TX | SERIALD_FLOW_CTS_GATES_RX);
        else if (bit == SERIALD_FLOW_RTS_ON_TX || bit == SERIALD_FLOW_CTS_GATES_RX)
            g_ser.pps.flow_cont &= (BYTE)~SERIALD_FLOW_RTSCTS;
    }
    relabel_flow();
}

void flow_closed(CURSDIALOG_type *, void *)
{
    for (auto &w : g_ser.flow)
        w = NULL;
}

void open_flow(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Flow control", 0, NULL, 0, flow_closed, NULL);
    if (d == NULL)
        return;
    for (int i = 0; i < 5; i++) {
        // The bit travels as the button's data, and toggle_flow reads it back as a single BYTE.
        BYTE bit = (BYTE)(1 << i);
        g_ser.flow[i] = CURSDIALOG_add_button(d, 1, 1 + i, 0, CURSDIALOG_BUTTON_LINE, 0, "", toggle_flow, &bit,
                                              sizeof bit, NULL);
    }
    relabel_flow();
    CURSDIALOG_add_button(d, 1, 7, 0, CURSDIALOG_BUTTON_CLOSING, 0, "CLOSE", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

// Without an open link nothing is sent, but the edited values stay in pps for a later APPLY.
void apply_port(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    if (g_ser.open)
        SERIALCOM_set_port_params(&g_ser.link, &g_ser.pps);
}

// Visits the tree depth first, a node before its children, so the list keeps the configuration's
// order. Any node with a non-empty Port child becomes an entry, and its children are still
// searched for more.
void walk(CONF_node *node, std::vector<SER_port_entry> &out)
{
    if (node == NULL)
        return;
    const char *port = NULL;
    const char *display = NULL;
    for (size_t i = 0; i < node->n_children; i++) {
        CONF_node *c = node->children[i];
        if (c->name == NULL)
            continue;
        // Names are compared without regard to case, and the first match that has a value wins
        // over later duplicates.
        if (port == NULL && UTIL_strcasecmp(c->name, "Port") == 0)
            port = c->value;
        if (display == NULL && UTIL_strcasecmp(c->name, "DisplayName") == 0)
            display = c->value;
    }
    if (port != NULL && port[0] != 0) {
        SER_port_entry e;
        memset(&e, 0, sizeof e);
        // A name starting with "=" is kept whole, colons included. Otherwise the text from the
        // first colon on is dropped, so "/dev/ttyS0:9600" becomes "/dev/ttyS0".
        if (port[0] == '=' && port[1] != 0) {
            UTIL_strncpynt(e.port_name, port, sizeof e.port_name);
        } else {
            size_t n = strcspn(port, ":");
            if (n >= sizeof e.port_name)
                n = sizeof e.port_name - 1;
            // No terminator is copied; the memset above supplies it, since n is at most 63.
            memcpy(e.port_name, port, n);
        }
        // Without a usable DisplayName the node's own name is shown, or an empty text if it has
        // none.
        UTIL_strncpynt(e.display_name, display != NULL && display[0] != 0 ? display : (node->name ? node->name : ""),
                       sizeof e.display_name);
        out.push_back(e);
    }
    for (size_t i = 0; i < node->n_children; i++)
        walk(node->children[i], out);
}

} // namespace

std::vector<SER_port_entry> SER_build_port_list(CONF_node *conf)
{
    std::vector<SER_port_entry> list;
    walk(conf, list);
    return list;
}

SER_list_layout SER_layout_port_list(const std::vector<SER_port_entry> &list, int lines, int cols)
{
    int w = 5;
    for (const SER_port_entry &e : list) {
        int d = (int)strlen(e.display_name);
        // Mirrors the "%20s: %s" label of open_port_list: a short display name with a 10-character
        // port needs 20 + 10 + 2 = 32 columns. Change both together.
        int width = (d > 20 ? d : 20) + (int)strlen(e.port_name) + 2;
        if (width > w)
            w = width;
    }
    // One more than the ports, for the "Other" button.
    double r = (double)list.size() + 1;
    int c = 1;
    // Aims to keep the list within 80% of the screen height. On 24 lines the limit is 19.2, so 29
    // ports plus "Other" go from 30 rows to 15 in two columns.
    while (r > 0.8 * lines) {
        r /= 2;
        c++;
    }
    // Never fewer than one column, however wide an entry is.
    while ((double)w * c >= cols && c > 1) {
        // Undoes one halving when the columns do not fit side by side. Two columns of 32 fit in
        // 80, but in 60 they go back to one column of 30 rows.
        r *= 2;
        c--;
    }
    int rows = (int)r;
    // Rounds up so that no entry is lost: 25 cells halved give 12.5, and 13 rows in two columns
    // hold them all.
    if ((double)rows < r)
        rows++;
    // open_port_list divides by this value, so it must not be zero.
    if (rows < 1)
        rows = 1;
    return {w, rows, c};
}

// Only fills the port list and opens the selector; the first connection attempt comes when the
// user closes it. A NULL conf gives an empty list, which leads to manual entry.
BOOL SER_init(CONF_node *conf)
{
    g_ser.ports = SER_build_port_list(conf);
    SER_show_port_selector();
    return TRUE;
}

// Also serves to recover a lost link. The old link goes first, so after a failure the port shows
// as *NONE*. If the daemon has to be started, the call can block for about two seconds.
void SER_reconnect(void)
{
    g_ser.configured = FALSE;
    disconnect();
    BOOL ok = try_connect();
    if (!ok)
        ok = SER_checkspawn();
    if (!ok)
        return;
    UTIL_strncpynt(g_ser.connected, g_ser.chosen, sizeof g_ser.connected);
    g_ser.open = TRUE;
    // A new link has not had the daemon settings yet; SER_think sends them once it is up.
    g_ser.configured = FALSE;
}

BOOL SER_think(void)
{
    check_spawned();
    if (!g_ser.open)
        return FALSE;
    int st = SERIALCOM_test_connected_ext(&g_ser.link);
    // Zero means the link is not ready yet, so it is kept and tested again on the next pass. A
    // negative result drops it, and it stays down until SER_reconnect is called.
    if (st == 0)
        return FALSE;
    if (st < 0) {
        disconnect();
        return FALSE;
    }
    // Sent once per link, and again after the exclusive flag changes or the selector closes. It
    // must wait until here because the link has just tested as connected.
    if (!g_ser.configured) {
        SERIALD_int_params ips;
        memset(&ips, 0, sizeof ips);
        ips.max_buffer_size = 8192;
        ips.max_echo_size = 8192;
        ips.exclusive_mode = g_ser.exclusive;
        SERIALCOM_set_int_params(&g_ser.link, &ips);
        g_ser.configured = TRUE;
    }
    // One static buffer serves both reads and the write in turn; each result is handed on before
    // the next call overwrites it.
    static BYTE buf[k_fetch];
    BOOL activity = FALSE;
    // The echo first: a request is echoed before its reply can arrive, so
    // this order never shows a reply ahead of the request it answers, even
    // when both came since the last pass.
    long n = SERIALCOM_read_new_echo(&g_ser.link, buf, sizeof buf);
    if (n > 0) {
        DATAFILTER_accept_data(TRUE, buf, (size_t)n);
        activity = TRUE;
    }
    n = SERIALCOM_read_new(&g_ser.link, buf, sizeof buf);
    if (n > 0) {
        DATAFILTER_accept_data(FALSE, buf, (size_t)n);
        activity = TRUE;
    }
    // Reached only with a working link, so nothing is drawn from the filter here while the port is
    // down.
    size_t out = DATAFILTER_generate_data(buf, k_send_max);
    if (out > 0) {
        SERIALCOM_issue_write(&g_ser.link, buf, out);
        activity = TRUE;
    }
    return activity;
}

void SER_reset_port(void)
{
    if (g_ser.open)
        SERIALCOM_reset(&g_ser.link);
}

// Only flips the flag; the next SER_think with a working link passes it to the daemon. It can
// therefore be set before any connection exists.
void SER_toggle_exclusive(void)
{
    g_ser.exclusive = !g_ser.exclusive;
    g_ser.configured = FALSE;
}

void SER_show_port_selector(void)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Select port", 32, NULL, 0, selector_closed, NULL);
    if (d == NULL)
        return;
    g_ser.port_button =
        CURSDIALOG_add_button(d, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "", open_port_list, NULL, 0, NULL);
    // The buttons are created with empty labels and filled in by the same functions that update
    // them later, so the text is built in one place. port_button must be set before this call.
    relabel_port();
    CURSDIALOG_widget *w = CURSDIALOG_add_button(d, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, "", open_mode, NULL, 0, NULL);
    relabel_mode(w);
    w = CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_LINE, 0, "", toggle_exclusive_button, NULL, 0, NULL);
    relabel_exclusive(w);
    CURSDIALOG_add_button(d, 1, 5, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

// The menus change pps at once. CLOSE therefore does not undo an edit, it just leaves it unsent,
// and the next APPLY will include it.
void SER_show_port_options(void)
{
    CURSDIALOG_type *d = CURSDIALOG_create(A_NORMAL, A_REVERSE, "Port options", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    CURSDIALOG_widget *w = CURSDIALOG_add_button(d, 1, 1, 0, CURSDIALOG_BUTTON_LINE, 0, "", menu_baud, NULL, 0, NULL);
    baud_changed(w);
    w = CURSDIALOG_add_button(d, 1, 2, 0, CURSDIALOG_BUTTON_LINE, 0, "", menu_bits, NULL, 0, NULL);
    bits_changed(w);
    w = CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_LINE, 0, "", menu_stop, NULL, 0, NULL);
    stop_changed(w);
    w = CURSDIALOG_add_button(d, 1, 4, 0, CURSDIALOG_BUTTON_LINE, 0, "", menu_parity, NULL, 0, NULL);
    parity_changed(w);
    CURSDIALOG_add_button(d, 1, 5, 0, CURSDIALOG_BUTTON_LINE, 0, " -> Set flow control", open_flow, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 7, 0, CURSDIALOG_BUTTON_CLOSING, 0, "APPLY", apply_port, NULL, 0, NULL);
    CURSDIALOG_add_button(d, 1, 8, 0, CURSDIALOG_BUTTON_CLOSING, 0, "CLOSE", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

// Points into the shared state, so the text changes with the next connect or disconnect; it reads
// *NONE* while there is no link.
const char *SER_getopenport(void)
{
    return g_ser.connected;
}

BOOL SER_getexclusive(void)
{
    return g_ser.exclusive;
}

void SER_cleanup(void)
{
    disconnect();
    // Only a daemon started by this process is ended; one that was already running is left alone.
    // The link is closed first, and the short pause gives the daemon time to notice.
    if (g_ser.spawned != -1) {
        UTIL_fsleep(0.1);
        PRGPIPE_kill_child_proc(g_ser.spawned);
        g_ser.spawned = -1;
    }
    g_ser.ports.clear();
}
