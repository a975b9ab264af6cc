/*
 * Gives line-logging clients their configuration, string escapes, read loop and pause choice.
 * SERLOG_read_config fills the settings that SERLOG_read_lines and SERLOG_set_pause later work
 * from. The caller owns the line buffer, which must hold read_buffer_size bytes, and may pass it
 * to SERLOG_record_form from inside the read callback.
 */
#include "serlog.h"

#include <cstdlib>
#include <cstring>

#include "log_int.h"
#include "serialcom.h"
#include "util.h"

namespace {

// An idle pass waits this long instead of spinning.
constexpr double k_idle_wait = 0.05;

// The default applies when the key is absent; a value that is present goes to UTIL_atofv whatever
// it holds.
double seconds(CONF_node *local, const char *key, double dflt)
{
    const char *v = CONF_lookup(local, key);
    return v ? UTIL_atofv(v) : dflt;
}

} // namespace

void SERLOG_read_config(CONF_node *local, SERLOG_config *c)
{
    const char *v = CONF_lookup(local, "Config;UseBurstTimeout");
    c->use_burst_timeout = v ? LOG_int_truth(v) : FALSE;
    c->read_timeout = seconds(local, "Config;ReadTimeout", 5);
    v = CONF_lookup(local, "Config;LinesPerBurst");
    c->lines_per_burst = v ? atoi(v) : 1;
    c->sleep_time = seconds(local, "Config;SleepTime", 0);
    v = CONF_lookup(local, "Config;ReadBufferSize");
    long sz = v ? atol(v) : 2048;
    // Zero, a negative number and text without digits all end up as 0, which switches reading off.
    c->read_buffer_size = sz > 0 ? (size_t)sz : 0;
}

// Works in place, since the result is never longer than the input. A doubled backslash is no
// escape: backslash, backslash, n becomes a backslash and a line feed.
void SERLOG_unescape(char *s)
{
    char *out = s;
    for (const char *in = s; *in; in++) {
        if (in[0] == '\\' && (in[1] == 'n' || in[1] == 'r' || in[1] == 't')) {
            *out++ = in[1] == 'n' ? '\n' : in[1] == 'r' ? '\r' : '\t';
            in++;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

std::vector<std::string> SERLOG_strings(CONF_node *local, const char *key)
{
    std::vector<std::string> out;
    CONF_node *t = CONF_lookup_tree(local, key);
    for (size_t i = 0; t != NULL && i < t->n_children; i++) {
        const char *v = t->children[i]->value;
        if (v == NULL || v[0] == '\0')
            continue;
        // Unescaping writes to its argument, so it gets a copy and the configuration tree keeps
        // its text.
        std::vector<char> s(v, v + strlen(v) + 1);
        SERLOG_unescape(s.data());
        if (s[0] != '\0')
            out.push_back(s.data());
    }
    return out;
}

void SERLOG_record_form(char *buf, size_t size)
{
    if (size < 4 || strpbrk(buf, ",\"") == NULL)
        return;
    // Two quotes and the terminator take three bytes. With size 8, room is 5 and ab"cd becomes
    // "ab""c", seven characters plus the terminator; the d no longer fits.
    size_t room = size - 3;
    std::string q = "\"";
    for (const char *p = buf; *p; p++) {
        size_t need = *p == '"' ? 2 : 1;
        // A doubled quote is never split, so the field stays well formed.
        if (q.size() - 1 + need > room)
            break;
        q += *p;
        if (*p == '"')
            q += '"';
    }
    q += '"';
    memcpy(buf, q.c_str(), q.size() + 1);
}

void SERLOG_read_lines(const SERLOG_config *c, char *buf, void (*fn)(const char *line))
{
    SERIALCOM_link *sc = &g_lnk.sc_lnk;
    // A network port has no character time.
    double burst = -1;
    if (c->use_burst_timeout)
        burst = sc->pps.baud > 0 ? SERIALCOM_burst_timeout(sc) : 0.02;
    for (int i = 0; i < c->lines_per_burst; i++) {
        // The same buffer serves each read, so fn must copy what it wants to keep, and it may
        // alter the text. A count of 0 or less reads nothing.
        if (!CLIENT_read_line(c->read_timeout, burst, buf, c->read_buffer_size))
            return;
        fn(buf);
    }
}

void SERLOG_set_pause(CLIENT_def *def, const SERLOG_config *c, BOOL idle)
{
    // A configured sleep wins over the idle wait: SleepTime 2 pauses 2 s even when idle, while 0
    // gives an idle client 0.05 s and a working one no pause.
    if (c->sleep_time > 0 && !IS_MVC(c->sleep_time)) {
        def->pause_kind = CLIENT_PAUSE_INST_SLEEP;
        def->pause = c->sleep_time;
    } else if (idle) {
        def->pause_kind = CLIENT_PAUSE_INST_SLEEP;
        def->pause = k_idle_wait;
    } else {
        def->pause_kind = CLIENT_PAUSE_NONE;
    }
}

void SERLOG_port_name(const char *port, char *out, size_t sz)
{
    SERIALD_connect_params cps;
    SERIALD_port_params pps;
    if (port != NULL && SERIALCOM_breakdown_port_string(port, &cps, &pps))
        UTIL_strncpynt(out, cps.port_name, sz);
    else
        UTIL_strncpynt(out, "", sz);
}

BOOL SERLOG_start_comms(void)
{
    return TRUE;
}
