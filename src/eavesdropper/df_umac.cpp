// The uMAC filter: requests in the echo and replies in the received data as
// named commands with decoded values; typed commands (names or hexadecimal)
// become frames. The frame checks are the uMAC frame module's.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <string>
#include <vector>

#include "cursdialog.h"
#include "datafilter.h"
#include "eavesdropper.h"
#include "umacframe.h"
#include "util.h"

namespace {

enum DF_UMAC_CMD_fmt {
    DF_UMAC_CMD_NONE = 0,
    DF_UMAC_CMD_BYTE = 1,
    DF_UMAC_CMD_SHORT = 2,
    DF_UMAC_CMD_SSHORT = 3,
    DF_UMAC_CMD_LONG = 4,
    DF_UMAC_CMD_FLOAT = 5,
    DF_UMAC_CMD_MULTILONG = 6,
    DF_UMAC_CMD_MULTISHORT = 7,
    DF_UMAC_CMD_MULTISSHORT = 8,
    DF_UMAC_CMD_MULTIBYTE = 9,
    DF_UMAC_CMD_MULTIFLOAT = 10,
    DF_UMAC_CMD_STRING = 11,
};

struct DF_UMAC_CMD {
    BYTE cmd;
    const char *name;
    BYTE fmt[258];
    int lenfmt;
};

// Layouts as letters: B byte, S short, s signed short, L long, F float,
// l/h/x/b/f the MULTI forms (long, short, signed short, byte, float), T text.
struct RowText {
    BYTE cmd;
    const char *name;
    const char *request;
    const char *reply;
};

const RowText k_rows[] = {
    {0, "DUMMY", "", ""},
    {1, "AICNFG", "BBBBB", ""},
    {2, "INTYPE", "BBB", ""},
    {3, "AINLIMIT", "BBFFFFF", ""},
    {4, "ALARMCNFG", "BBBS", ""},
    {5, "SETSCALE", "BsFsF", ""},
    {8, "IAIN", "BB", "x"},
    {9, "AIN", "BB", "f"},
    {10, "AINMIN", "BBB", "f"},
    {11, "AINMAX", "BBB", "f"},
    {14, "AINALARM", "BBB", "b"},
    {15, "ALARMSTAT", "", "b"},
    {32, "OUTYPE", "BBBFF", ""},
    {33, "IAOT", "BBs", ""},
    {34, "AOT", "BBF", ""},
    {35, "AOTR", "BB", "f"},
    {48, "DTYPE", "BBBB", ""},
    {49, "DIN", "BB", "b"},
    {50, "DOT", "BBBB", ""},
    {64, "DICNFG", "BSS", ""},
    {65, "EVLOAD", "BBL", ""},
    {66, "EVSTART", "BB", ""},
    {67, "EVREAD", "BB", "l"},
    {68, "EVSTOP", "BB", ""},
    {80, "PDSTART", "BB", ""},
    {81, "PDLREAD", "BB", "f"},
    {82, "PDHREAD", "BB", "f"},
    {83, "PERREAD", "BB", "f"},
    {84, "PDSTOP", "BB", ""},
    {128, "POSET", "BBSSSS", ""},
    {129, "POSTART", "BB", ""},
    {130, "POSTOP", "BB", ""},
    {144, "SEQCNFG", "B", ""},
    {145, "SEQLOAD", "BBSB", ""},
    {147, "SEQSTART", "BB", ""},
    {148, "SEQJMP", "B", ""},
    {149, "SEQSTOP", "B", ""},
    {150, "SEQSTAT", "", "S"},
    {160, "CNFGSTR", "", ""},
    {161, "CNFGLD", "B", ""},
    {176, "CLEAR", "B", ""},
    {177, "RESET", "", ""},
    {180, "REV", "", "T"},
    {146, "SEQTLOAD", "*", ""}, // 128 pairs of short and byte
};
constexpr int k_n_rows = (int)(sizeof k_rows / sizeof k_rows[0]);

BYTE code_of(char c)
{
    switch (c) {
    case 'B':
        return DF_UMAC_CMD_BYTE;
    case 'S':
        return DF_UMAC_CMD_SHORT;
    case 's':
        return DF_UMAC_CMD_SSHORT;
    case 'L':
        return DF_UMAC_CMD_LONG;
    case 'F':
        return DF_UMAC_CMD_FLOAT;
    case 'l':
        return DF_UMAC_CMD_MULTILONG;
    case 'h':
        return DF_UMAC_CMD_MULTISHORT;
    case 'x':
        return DF_UMAC_CMD_MULTISSHORT;
    case 'b':
        return DF_UMAC_CMD_MULTIBYTE;
    case 'f':
        return DF_UMAC_CMD_MULTIFLOAT;
    case 'T':
        return DF_UMAC_CMD_STRING;
    }
    return DF_UMAC_CMD_NONE;
}

void fill_row(DF_UMAC_CMD *row, const RowText &t, const char *layout)
{
    row->cmd = t.cmd;
    row->name = t.name;
    row->lenfmt = 0;
    if (strcmp(layout, "*") == 0) {
        for (int i = 0; i < 128; i++) {
            row->fmt[row->lenfmt++] = DF_UMAC_CMD_SHORT;
            row->fmt[row->lenfmt++] = DF_UMAC_CMD_BYTE;
        }
        return;
    }
    for (const char *p = layout; *p; p++)
        row->fmt[row->lenfmt++] = code_of(*p);
}

struct Tables {
    DF_UMAC_CMD commands[k_n_rows];
    DF_UMAC_CMD responses[k_n_rows];
    Tables()
    {
        for (int i = 0; i < k_n_rows; i++) {
            fill_row(&commands[i], k_rows[i], k_rows[i].request);
            fill_row(&responses[i], k_rows[i], k_rows[i].reply);
        }
    }
};
const Tables g_tables;

int DF_UMAC_cmdstructfornumber(int code, const DF_UMAC_CMD *table, int rows)
{
    for (int i = 0; i < rows; i++)
        if (table[i].cmd == code)
            return i;
    return 0;
}

int cmdstructforname(const char *name, const DF_UMAC_CMD *table, int rows)
{
    for (int i = 0; i < rows; i++)
        if (UTIL_strcasecmp(table[i].name, name) == 0)
            return i;
    return -1;
}

// The module answers in order, each reply within 2 s of its request or of
// the reply before (a queue of replayed requests is answered one after the
// other); a request past that time gets no reply, and the master sends the
// next one with the same sequence number.
constexpr double k_reply_time = 2.0;
// Far more requests than a module answers in its reply time: a flood, whose
// oldest go first.
constexpr size_t k_max_pending = 4096;

struct Pending {
    int seq, cmd;
    FTIME noted;
};

struct {
    int address = 0;
    BOOL wait_responses = FALSE;
    int counter = 0;
    int last_cmd = 0;
    // Requests seen or sent and not yet answered, oldest first. A reply
    // carries its request's sequence number and the module answers in
    // order, so a reply belongs to the oldest request with its number and
    // those before that went unanswered. Requests may share a number (a
    // replay that does not wait, lines that do not advance the counter):
    // each still gets its own reply.
    std::vector<Pending> pending;
    FTIME last_reply = 0;
    // When the bytes being read came in (or the line was typed).
    FTIME now = 0;
    BOOL responded = TRUE;
    BYTE echo[DF_BUFFER_SIZE];
    size_t n_echo = 0;
    BYTE rx[DF_BUFFER_SIZE];
    size_t n_rx = 0;
    DF_lines lines{};
    BYTE send[DF_BUFFER_SIZE];
    size_t n_send = 0;
} g_umac;

FTIME (*g_clock)(void) = UTIL_ftime;

// Drops the requests whose replies can no longer come.
void drop_stale(void)
{
    size_t k = 0;
    while (k < g_umac.pending.size() &&
           g_umac.now - std::max(g_umac.pending[k].noted, g_umac.last_reply) > k_reply_time)
        k++;
    if (g_umac.pending.size() - k >= k_max_pending)
        k = g_umac.pending.size() - k_max_pending + 1;
    g_umac.pending.erase(g_umac.pending.begin(), g_umac.pending.begin() + (long)k);
}

void note_request(int seq, int cmd)
{
    drop_stale();
    g_umac.pending.push_back({seq, cmd, g_umac.now});
}

// The oldest request waiting with this sequence number, -1 for none.
int pending_for(int seq)
{
    drop_stale();
    for (size_t k = 0; k < g_umac.pending.size(); k++)
        if (g_umac.pending[k].seq == seq)
            return (int)k;
    return -1;
}

// Request k is answered; the older ones never will be.
void answered(size_t k)
{
    g_umac.pending.erase(g_umac.pending.begin(), g_umac.pending.begin() + (long)k + 1);
    g_umac.last_reply = g_umac.now;
}

void show_line(const std::string &text, int source)
{
    DF_lines_show(&g_umac.lines, text.data(), text.size(), source, TRUE);
}

template <typename T> T take(const BYTE *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

int field_size(int f)
{
    switch (f) {
    case DF_UMAC_CMD_BYTE:
    case DF_UMAC_CMD_MULTIBYTE:
        return 1;
    case DF_UMAC_CMD_SHORT:
    case DF_UMAC_CMD_SSHORT:
    case DF_UMAC_CMD_MULTISHORT:
    case DF_UMAC_CMD_MULTISSHORT:
        return 2;
    case DF_UMAC_CMD_LONG:
    case DF_UMAC_CMD_FLOAT:
    case DF_UMAC_CMD_MULTILONG:
    case DF_UMAC_CMD_MULTIFLOAT:
        return 4;
    }
    return 0;
}

// The single form of a MULTI field code, or the code itself.
int single_of(int f)
{
    switch (f) {
    case DF_UMAC_CMD_MULTILONG:
        return DF_UMAC_CMD_LONG;
    case DF_UMAC_CMD_MULTISHORT:
        return DF_UMAC_CMD_SHORT;
    case DF_UMAC_CMD_MULTISSHORT:
        return DF_UMAC_CMD_SSHORT;
    case DF_UMAC_CMD_MULTIBYTE:
        return DF_UMAC_CMD_BYTE;
    case DF_UMAC_CMD_MULTIFLOAT:
        return DF_UMAC_CMD_FLOAT;
    }
    return f;
}

BOOL is_multi(int f)
{
    return f >= DF_UMAC_CMD_MULTILONG && f <= DF_UMAC_CMD_MULTIFLOAT;
}

void format_value(std::string &out, int f, const BYTE *p)
{
    char buf[64];
    switch (f) {
    case DF_UMAC_CMD_BYTE:
        snprintf(buf, sizeof buf, " %hhu", take<unsigned char>(p));
        break;
    case DF_UMAC_CMD_SHORT:
        snprintf(buf, sizeof buf, " %hu", take<unsigned short>(p));
        break;
    case DF_UMAC_CMD_SSHORT:
        snprintf(buf, sizeof buf, " %hd", take<short>(p));
        break;
    case DF_UMAC_CMD_LONG:
        snprintf(buf, sizeof buf, " %d", take<int32_t>(p));
        break;
    case DF_UMAC_CMD_FLOAT:
        snprintf(buf, sizeof buf, " %f", (double)take<float>(p));
        break;
    default:
        buf[0] = 0;
    }
    out += buf;
}

void DF_UMAC_printcommand(const DF_UMAC_CMD *row, const BYTE *data, size_t len, int source)
{
    std::string text = row->name;
    size_t at = 0;
    for (int i = 0; i < row->lenfmt; i++) {
        int f = row->fmt[i];
        if (f == DF_UMAC_CMD_STRING) {
            if (at < len) {
                text += ' ';
                text.append((const char *)data + at, len - at);
            }
            at = len;
            break;
        }
        int sz = field_size(f);
        if (sz == 0)
            continue;
        if (is_multi(f)) {
            while (at + (size_t)sz <= len) {
                format_value(text, single_of(f), data + at);
                at += (size_t)sz;
            }
            continue;
        }
        if (at + (size_t)sz > len)
            break;
        format_value(text, f, data + at);
        at += (size_t)sz;
    }
    show_line(text, source);
}

BOOL DF_UMAC_extractcommand(const BYTE *bytes, size_t count, const BYTE **data, size_t *n_data, int *cmd,
                            size_t *used)
{
    size_t L = 0;
    int seq = 0;
    if (!UMAC_check_frame((BYTE)g_umac.address, bytes, count, &L, &seq) || bytes[4] != 0x00)
        return FALSE;
    g_umac.counter = (seq + 1) & 0x1F;
    note_request(seq, bytes[5]);
    *cmd = bytes[5];
    *used = L + 4;
    *data = L > 4 ? bytes + 6 : NULL;
    *n_data = L > 4 ? L - 4 : 0;
    return TRUE;
}

BOOL DF_UMAC_extractresponse(const BYTE *bytes, size_t count, const BYTE **data, size_t *n_data, size_t *used)
{
    size_t L = 0;
    int seq = 0;
    if (!UMAC_check_frame((BYTE)g_umac.address, bytes, count, &L, &seq))
        return FALSE;
    g_umac.counter = (seq + 1) & 0x1F;
    *data = NULL;
    *n_data = 0;
    if ((bytes[4] & 0x0F) != 0x01 || (bytes[5] & 0x80) != 0) {
        if (L <= 5)
            return FALSE;
        char text[32];
        snprintf(text, sizeof text, "uMAC Error: %hu", take<unsigned short>(bytes + 6));
        show_line(text, DF_SOURCE_ERROR);
        *used = L + 4;
        return TRUE;
    }
    *used = L + 4;
    if (L > 4) {
        *data = bytes + 6;
        *n_data = L - 4;
    }
    return TRUE;
}

void scan_rx(void);

void scan_echo(void)
{
    BOOL found = TRUE;
    while (found) {
        found = FALSE;
        for (size_t p = 0; p < g_umac.n_echo; p++) {
            const BYTE *data = NULL;
            size_t n = 0, used = 0;
            int cmd = 0;
            if (!DF_UMAC_extractcommand(g_umac.echo + p, g_umac.n_echo - p, &data, &n, &cmd, &used))
                continue;
            // Every code is taken; one the table lacks shows as DUMMY, and
            // so does its reply.
            g_umac.last_cmd = cmd;
            int row = DF_UMAC_cmdstructfornumber(cmd, g_tables.commands, k_n_rows);
            DF_UMAC_printcommand(&g_tables.commands[row], data, n, DISK_SOURCE_ECHO);
            DF_drop_front(g_umac.echo, &g_umac.n_echo, p + used);
            // A reply that came first can be decoded now.
            scan_rx();
            found = TRUE;
            break;
        }
    }
}

// The pending request a reply at these bytes answers; -1 while that
// request has not been seen (its echo may still come: the daemon queues it
// no earlier than the port gets it).
int request_answered(const BYTE *bytes, size_t count)
{
    size_t L = 0;
    int seq = 0;
    if (!UMAC_check_frame((BYTE)g_umac.address, bytes, count, &L, &seq))
        return -1;
    return pending_for(seq);
}

void scan_rx(void)
{
    BOOL found = TRUE;
    while (found) {
        found = FALSE;
        for (size_t p = 0; p < g_umac.n_rx; p++) {
            int k = request_answered(g_umac.rx + p, g_umac.n_rx - p);
            if (k < 0)
                continue;
            // A reply to code 0 or an unknown code shows as DUMMY, undecoded.
            int row = DF_UMAC_cmdstructfornumber(g_umac.pending[(size_t)k].cmd, g_tables.responses, k_n_rows);
            const BYTE *data = NULL;
            size_t n = 0, used = 0;
            if (!DF_UMAC_extractresponse(g_umac.rx + p, g_umac.n_rx - p, &data, &n, &used))
                continue;
            answered((size_t)k);
            DF_UMAC_printcommand(&g_tables.responses[row], data, n, DISK_SOURCE_REMOTE);
            DF_drop_front(g_umac.rx, &g_umac.n_rx, p + used);
            g_umac.responded = TRUE;
            found = TRUE;
            break;
        }
    }
}

// Words split at runs of blanks; a leading blank gives an empty first word.
std::vector<std::string> split_words(const char *text)
{
    std::vector<std::string> words;
    const char *delims = " \t\n\r";
    const char *p = text;
    if (*p == 0 || strchr(delims, *p) != NULL)
        words.emplace_back();
    while (*p) {
        while (*p && strchr(delims, *p) != NULL)
            p++;
        if (!*p)
            break;
        const char *start = p;
        while (*p && strchr(delims, *p) == NULL)
            p++;
        words.emplace_back(start, (size_t)(p - start) < 31 ? (size_t)(p - start) : 31);
    }
    return words;
}

BOOL parse_hex(const std::string &w, long *out, BOOL empty_ok)
{
    if (w.empty()) {
        *out = 0;
        return empty_ok;
    }
    char *end = NULL;
    *out = strtol(w.c_str(), &end, 16);
    return end != NULL && *end == 0;
}

BOOL put_value(int f, const std::string &w, BYTE *data, size_t *n, size_t cap)
{
    int sz = field_size(f);
    if (sz == 0 || *n + (size_t)sz > cap)
        return FALSE;
    int single = single_of(f);
    if (single == DF_UMAC_CMD_FLOAT) {
        float v = (float)UTIL_atofv(w.c_str());
        memcpy(data + *n, &v, 4);
    } else {
        int32_t v = atoi(w.c_str());
        memcpy(data + *n, &v, (size_t)sz); // little-endian: the low bytes
    }
    *n += (size_t)sz;
    return TRUE;
}

BOOL translate(const char *text, BYTE *out, size_t *out_len, size_t max)
{
    if (max <= 7)
        return FALSE;
    std::vector<std::string> words = split_words(text);
    BYTE data[DF_BUFFER_SIZE + 1024];
    size_t n = 0;
    // Data must leave room for the header and the CRC.
    size_t cap = max - 8;
    BYTE cmd = 0;
    int row = cmdstructforname(words[0].c_str(), g_tables.commands, k_n_rows);
    if (row >= 0 && !words[0].empty()) {
        const DF_UMAC_CMD *r = &g_tables.commands[row];
        cmd = r->cmd;
        size_t wi = 1;
        for (int i = 0; i < r->lenfmt; i++) {
            int f = r->fmt[i];
            if (f == DF_UMAC_CMD_NONE || f == DF_UMAC_CMD_STRING)
                return FALSE;
            if (wi >= words.size())
                return FALSE;
            if (is_multi(f)) {
                for (; wi < words.size(); wi++)
                    if (!put_value(f, words[wi], data, &n, cap))
                        return FALSE;
                continue;
            }
            if (!put_value(f, words[wi++], data, &n, cap))
                return FALSE;
        }
    } else {
        long v = 0;
        if (!parse_hex(words[0], &v, TRUE))
            return FALSE;
        cmd = (BYTE)(v & 0xFF);
        for (size_t wi = 1; wi < words.size(); wi++) {
            if (!parse_hex(words[wi], &v, FALSE) || n + 1 > cap)
                return FALSE;
            data[n++] = (BYTE)(v & 0xFF);
        }
    }
    size_t len = UMAC_build_frame(out, max, (BYTE)g_umac.address, g_umac.counter, cmd, data, (int)n);
    if (len == 0)
        return FALSE;
    *out_len = len;
    return TRUE;
}

// A typed or replayed line: the frame queued, or the error line.
void finish_line(const char *text, size_t)
{
    BYTE frame[DF_BUFFER_SIZE];
    size_t len = 0;
    g_umac.now = g_clock();
    if (DF_UMAC_translateto(text, frame, &len, sizeof frame)) {
        show_line(text, DISK_SOURCE_LOCAL_ECHO);
        g_umac.last_cmd = frame[5];
        note_request(g_umac.counter, frame[5]);
        g_umac.responded = FALSE;
        memcpy(g_umac.send, frame, len);
        g_umac.n_send = len;
    } else {
        show_line("Syntax error in command", DF_SOURCE_ERROR);
    }
}

void DF_UMAC_init(void)
{
    DF_lines_reset(&g_umac.lines);
    g_umac.n_echo = g_umac.n_rx = g_umac.n_send = 0;
    g_umac.pending.clear();
    g_umac.last_reply = 0;
}

void set_address(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *, char *text, CURSDIALOG_entry_action *)
{
    g_umac.address = atoi(text);
}

void DF_UMAC_configure(void)
{
    CURSDIALOG_type *d =
        CURSDIALOG_create(A_NORMAL, A_REVERSE, "uMAC data filter configuration", 32, NULL, 0, NULL, NULL);
    if (d == NULL)
        return;
    char addr[8];
    snprintf(addr, sizeof addr, "%hhu", (unsigned char)g_umac.address);
    CURSDIALOG_DEFAULT_entry_numeric_param np;
    memset(&np, 0, sizeof np);
    np.min = 0;
    np.max = 255;
    UTIL_strncpynt(np.fmt, "%.0f", sizeof np.fmt);
    np.pass_through = set_address;
    CURSDIALOG_add_entry(d, 1, 1, 4, 0, 0, "Address: ", addr, 4, CURSDIALOG_DEFAULT_entry_numeric, &np, sizeof np,
                         NULL);
    DF_add_toggle(d, 1, 2, &g_umac.wait_responses, "Wait for command responses ");
    CURSDIALOG_add_button(d, 1, 3, 0, CURSDIALOG_BUTTON_CLOSING, 0, "OK", CURSDIALOG_DEFAULT_button_close, NULL, 0,
                          NULL);
}

void DF_UMAC_redraw(void)
{
    DF_lines_redraw(&g_umac.lines);
}

BOOL DF_UMAC_keypress(int key)
{
    return DF_lines_key(&g_umac.lines, key, finish_line);
}

void DF_UMAC_accept_data(BOOL echoed, const BYTE *bytes, size_t count)
{
    g_umac.now = g_clock();
    for (size_t i = 0; i < count; i++) {
        if (echoed) {
            DF_push_byte(g_umac.echo, &g_umac.n_echo, bytes[i]);
            scan_echo();
        } else {
            DF_push_byte(g_umac.rx, &g_umac.n_rx, bytes[i]);
            scan_rx();
        }
    }
}

size_t DF_UMAC_generate_data(BYTE *buffer, size_t max)
{
    return DF_take_bytes(g_umac.send, &g_umac.n_send, buffer, max);
}

BOOL DF_UMAC_diskproc(FILE *f)
{
    return DF_replay_step(f, g_umac.n_send > 0 || (g_umac.wait_responses && !g_umac.responded), finish_line);
}

} // namespace

BOOL DF_UMAC_translateto(const char *text, BYTE *out, size_t *out_len, size_t max)
{
    return translate(text, out, out_len, max);
}

void DF_UMAC_set_clock(FTIME (*now)(void))
{
    g_clock = now != NULL ? now : UTIL_ftime;
}

size_t DF_UMAC_pending(void)
{
    return g_umac.pending.size();
}

void DF_UMAC_set_state(BYTE address, int counter)
{
    g_umac.address = address;
    g_umac.counter = counter & 0x1F;
}

const DATAFILTER_DEF g_df_umac = {"uMAC",           DF_UMAC_init,        DF_UMAC_init,          DF_UMAC_configure,
                                  DF_UMAC_redraw,   DF_UMAC_keypress,    DF_UMAC_accept_data,   DF_UMAC_generate_data,
                                  DF_UMAC_diskproc};
