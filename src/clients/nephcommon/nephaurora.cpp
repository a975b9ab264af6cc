// Shared steps of the Aurora nephelometer clients.
#include "nephaurora.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client.h"
#include "diag.h"
#include "nephinputs.h"
#include "nephspan_client.h"
#include "nephtable.h"
#include "serialcom.h"
#include "util.h"

namespace {

BOOL missing(double v)
{
    return v == MVC || !std::isfinite(v);
}

SERIALCOM_link *port()
{
    return &g_lnk.sc_lnk;
}

BOOL port_flush(void *, double timeout, double burst)
{
    return SERIALCOM_flush(port(), timeout, burst);
}

double port_burst(void *)
{
    return SERIALCOM_burst_timeout(port());
}

BOOL port_write(void *, const char *text)
{
    return SERIALCOM_write_string_blocking(port(), text, -1);
}

long port_read(void *, const char *stops, BOOL until_empty, double timeout, double burst, char *buf, size_t size)
{
    long n = until_empty ? SERIALCOM_read_until_empty_string(port(), stops, timeout, burst, (BYTE *)buf, size)
                         : SERIALCOM_read_until_string(port(), stops, timeout, burst, (BYTE *)buf, size);
    // A failed read still leaves an empty string in buf. It returns -1 where an empty line returns
    // 0, and exchange counts only the negative result as a timeout.
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    buf[n] = '\0';
    return n;
}

BOOL port_sleep(void *, double seconds)
{
    return INST_sleep(&g_lnk, seconds);
}

void port_exit(void *)
{
    exit(0);
}

// The formatted command, or null (with the assertion line) when memory ran out.
char *format_command(const char *cmd, va_list ap)
{
    // The text is allocated here and belongs to the caller; NEPHAURORA_response_retry frees it
    // after the exchange.
    size_t sz = 128;
    char *p = (char *)malloc(sz);
    if (p == NULL) {
        DIAG_assert(__FILE_NAME__, __LINE__, "(p=malloc(sz)) != NULL", errno);
        return NULL;
    }
    for (;;) {
        va_list aq;
        // vsnprintf uses up its argument list, so each attempt works on a fresh copy.
        va_copy(aq, ap);
        int n = vsnprintf(p, sz, cmd, aq);
        va_end(aq);
        if (n >= 0 && (size_t)n < sz)
            return p;
        // The returned length leaves out the terminator: a text of 200 characters asks for 201
        // bytes. A negative result gives no length, so the buffer is doubled.
        sz = n >= 0 ? (size_t)n + 1 : sz * 2;
        char *q = (char *)realloc(p, sz);
        if (q == NULL) {
            DIAG_assert(__FILE_NAME__, __LINE__, "(p=realloc(p, sz)) != NULL", errno);
            // A failed realloc leaves the old block allocated, so it is freed here.
            free(p);
            return NULL;
        }
        p = q;
    }
}

const char kStops[] = "\n\r\x0f";

} // namespace

// The port functions ignore their first argument and use the program's own serial link, hence the
// null parameter. The entries are by position and must follow the member order of NEPHAURORA_io.
const NEPHAURORA_io NEPHAURORA_port_io = {NULL, port_flush, port_burst, port_write, port_read, port_sleep, port_exit};

namespace {

// Each pass sends the command once and, if nothing useful came, a second time straight away.
// Success needs a reply that is not empty; failed writes and flushes give up at once.
BOOL exchange(const NEPHAURORA_io *io, char *target, size_t n_t, const char *text)
{
    int timeouts = 0;
    for (int pass = 0; pass < NEPHAURORA_PASSES; pass++) {
        // Counts failed reads in a row: a pass in which both reads fail adds 2, and any reply,
        // even an empty one, sets it back to 0.
        if (timeouts > NEPHAURORA_TIMEOUTS)
            return FALSE;
        if (!io->write(io->param, text))
            return FALSE;
        long n = io->read(io->param, kStops, TRUE, 2.0, -1, target, n_t);
        if (n < 0)
            timeouts++;
        else
            timeouts = 0;
        // An empty reply is repeated at once just like a failed read, after a short flush so that
        // late characters are not taken for the new answer.
        if (n <= 0) {
            if (!io->flush(io->param, 0.1, -1) || !io->write(io->param, text))
                return FALSE;
            n = io->read(io->param, kStops, TRUE, 2.0, -1, target, n_t);
            if (n < 0) {
                timeouts++;
                // A failed sleep ends the program through exit_now. The return after it matters
                // for an io whose exit_now comes back.
                if (!io->sleep(io->param, 0.75)) {
                    io->exit_now(io->param);
                    return FALSE;
                }
                if (!io->flush(io->param, 0.25, -1))
                    return FALSE;
                continue;
            }
            timeouts = 0;
        }
        // Reached with some reply in hand. An empty one waits a second and flushes the line before
        // the next pass.
        if (target[0] != '\0')
            return TRUE;
        if (!io->sleep(io->param, 1.0)) {
            io->exit_now(io->param);
            return FALSE;
        }
        if (!io->flush(io->param, -1, io->burst(io->param)))
            return FALSE;
    }
    // Only empty replies: no value came, so the exchange failed.
    return FALSE;
}

} // namespace

BOOL NEPHAURORA_response_retry(const NEPHAURORA_io *io, char *target, size_t n_t, const char *cmd, ...)
{
    // Set first, so that target is a valid empty string even when the flush or the formatting
    // fails.
    target[0] = '\0';
    // Throws away what is left of earlier replies, so that the next line read belongs to this
    // command.
    if (!io->flush(io->param, 0.025, -1))
        return FALSE;
    va_list ap;
    va_start(ap, cmd);
    char *text = format_command(cmd, ap);
    va_end(ap);
    if (text == NULL)
        return FALSE;
    BOOL ok = exchange(io, target, n_t, text);
    free(text);
    return ok;
}

BOOL NEPHAURORA_okay_command(const NEPHAURORA_io *io, const char *cmd, int id)
{
    char rep[256];
    // cmd must hold exactly one integer conversion, for the id. The reply has to be exactly "OK",
    // in capitals and with nothing after it.
    return NEPHAURORA_response_retry(io, rep, sizeof rep, cmd, id) && strcmp(rep, "OK") == 0;
}

double NEPHAURORA_number(const char *reply)
{
    char *end;
    // Text after the number is ignored, so "12.5 C" gives 12.5. No number at all, an infinity or a
    // NaN gives MVC, which callers test as missing.
    double v = strtod(reply, &end);
    if (end == reply || !std::isfinite(v))
        return MVC;
    return v;
}

BOOL NEPHAURORA_integer(const char *reply, int base, long *out)
{
    char *end;
    // strtol reports overflow only through errno and does not reset it, so an older ERANGE has to
    // be cleared first. Text after the digits is accepted, which A4K_dump_line relies on.
    errno = 0;
    long v = strtol(reply, &end, base);
    if (end == reply || errno == ERANGE)
        return FALSE;
    *out = v;
    return TRUE;
}

BOOL NEPHAURORA_state_flags(const char *status, const char *major, WORD *flags)
{
    long st, mj;
    // The status is hexadecimal and the major state decimal: "10" means 16 in the first and ten in
    // the second. If either fails, flags is not written.
    if (!NEPHAURORA_integer(status, 16, &st) || !NEPHAURORA_integer(major, 10, &mj))
        return FALSE;
    WORD f = (WORD)(st & NEPHAURORA_STATUS_MASK);
    // The major state adds at most one of the two flags; 0 or a number above 7 adds neither and
    // leaves only the masked status bits.
    if (mj == 1 || mj == 3 || mj == 6 || mj == 7)
        f |= NEPHAURORA_STATE;
    else if (mj == 2 || mj == 4 || mj == 5)
        f |= NEPHAURORA_ZERO;
    *flags = f;
    return TRUE;
}

void NEPHAURORA_backout_stp(double bsp[3], double bbsp[3], double T, double P)
{
    // Values below 150 are taken as Celsius and others as Kelvin, so both kinds of caller work. T
    // is a copy; the caller's temperature does not change.
    if (!missing(T) && T < 150)
        T += 273.15;
    // Without a plausible temperature and pressure no factor can be formed, and the six values
    // become missing rather than staying at STP unnoticed.
    if (missing(T) || missing(P) || T < 100 || T > 400 || P < 10 || P > 2000) {
        for (int i = 0; i < 3; i++)
            bsp[i] = bbsp[i] = MVC;
        return;
    }
    // At 25 C and 1000 hPa the factor is 273.15/298.15 times 1000/1013.25, about 0.904, so 50 at
    // STP becomes about 45.2 in the sample.
    const double f = (273.15 / T) * (P / 1013.25);
    for (int i = 0; i < 3; i++) {
        if (!missing(bsp[i]))
            bsp[i] *= f;
        if (!missing(bbsp[i]))
            bbsp[i] *= f;
    }
}

double NEPHAURORA_temperature(double v)
{
    // A reading above 150 is taken as Kelvin: 298.15 becomes 25, while 25 passes unchanged. A
    // missing value stays missing.
    return !missing(v) && v > 150 ? v - 273.15 : v;
}

double NEPHAURORA_angstrom(double g, double r, double ln_GR)
{
    if (missing(g) || missing(r) || g <= 0 || r <= 0 || missing(ln_GR))
        return MVC;
    // With green 30, red 25 and ln_GR of -0.190 this is -0.182 / -0.190, about 0.96. The test
    // above keeps zero and negative scattering out of the logarithm.
    return -log(g / r) / ln_GR;
}

BOOL NEPHAURORA_comms_start(const NEPHAURORA_io *io, int id, time_t now)
{
    if (!io->flush(io->param, -1, io->burst(io->param)))
        return FALSE;
    char cmd[32], line[256];
    snprintf(cmd, sizeof cmd, "ID%01d\r", id);
    // Any reply that is not empty will do here; its text is not compared with anything.
    if (!io->write(io->param, cmd) || io->read(io->param, "\n\r", FALSE, 5.0, 2.0, line, sizeof line) <= 0)
        return FALSE;
    // Closes the CO2 on output 00 and the particle-free air on output 01, so that a span check cut
    // short by a restart or lost comms does not leave a gas flowing.
    if (!NEPHAURORA_okay_command(io, "DO%d000\r", id) || !NEPHAURORA_okay_command(io, "DO%d010\r", id))
        return FALSE;
    struct tm tm;
    // The clock is set in UTC, time before date. tm_mon counts from 0 and tm_year from 1900, so 7
    // and 114 are sent as 08 and 14.
    gmtime_r(&now, &tm);
    char rep[256];
    return NEPHAURORA_response_retry(io, rep, sizeof rep, "**%dS%02d%02d%02d%02d%02d%02d\r", id, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100) &&
           strcmp(rep, "OK") == 0;
}

// ------------------------------------------------------------ the client

namespace {

NEPHAURORA_client *g_c; // one client per program, for the event callbacks

FTIME now()
{
    return UTIL_ftime();
}

const double g_sc_bsgAIR[3] = {2.789e-5, 1.4767e-5, 6.8003e-6};


BOOL okay(const char *cmd)
{
    return NEPHAURORA_okay_command(g_c->io, cmd, g_c->id);
}

void spancheck_start(void *)
{
    // The check begins on particle-free air. A refused command leaves the valves in doubt, so
    // comms are dropped and the start sequence closes both outputs again.
    if (!okay("DO%d011\r"))
        NEPHAURORA_drop_comms_hook();
}

// Output 00 opens the CO2, output 01 the particle-free air; neither is the
// sample. Back to air closes the CO2 first.
void spancheck_switch_valve(void *, BOOL toco2)
{
    // In both directions one gas is closed before the other is opened, and the second command is
    // not sent if the first fails, so the two are not opened together.
    BOOL ok = toco2 ? okay("DO%d010\r") && okay("DO%d001\r") : okay("DO%d000\r") && okay("DO%d011\r");
    if (!ok)
        NEPHAURORA_drop_comms_hook();
}

void spancheck_stop(void *, BOOL abort)
{
    // The air is closed in any case, the CO2 only on an abort, which may come while it is open.
    // The last command is the one NEPHAURORA_issue_zero sends, so a zero follows the check.
    BOOL ok = okay("DO%d010\r") && (!abort || okay("DO%d000\r")) && okay("**%dJ5\r");
    if (ok)
        g_c->blank_until = now() + g_c->cfg.blank_time;
    else
        NEPHAURORA_drop_comms_hook();
}

void spancheck_forget(void *) {}

void spancheck_log(void *, const NET_COMMON_Neph_SpancheckResults *, const NET_NEPH_SpancheckCalibration *)
{
    LOG_write(&g_logfile, &g_lnk, "k", now());
}

void zero_schedule(EVENTAT_params *p, EVENTAT_action *a, void *param)
{
    // The index that NEPHAURORA_init registered with the event; it tells which entry of the zero
    // schedule fired.
    const size_t entry = *(const size_t *)param;
    a->repeat_time = NEPHZERO_fire(&g_c->zero, entry, p->sched_time);
    // The result is ignored: a zero refused because of a span check, lost comms or a running zero
    // is skipped, and the schedule goes on. The new schedule is sent after NEPHZERO_fire has moved
    // this entry on.
    NEPHAURORA_issue_zero(g_c);
    NEPHAURORA_send_zero_schedule(g_c);
}

const char *key(CONF_node *n, const char *path)
{
    const char *v = CONF_lookup(n, path);
    // A key with an empty value counts as absent, so the defaults apply to it as well.
    return v != NULL && v[0] != '\0' ? v : NULL;
}

void define_ai_var(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    const NEPHAURORA_inputs &v = g_c->inputs;
    // T and T1 name the same sample temperature.
    const NEPHINPUT_channel channels[] = {
        {"U", v.RH}, {"T", v.T_sample}, {"T1", v.T_sample}, {"T2", v.T_cell}, {"P", v.P}};
    NEPHINPUT_define(in, out, channels, sizeof channels / sizeof *channels);
}

} // namespace

void NEPHAURORA_init(NEPHAURORA_client *c, CONF_node *local, const char *prefix, const char *const dflt_wl[3])
{
    // Set before anything else, because the callbacks registered below reach the client only
    // through it.
    g_c = c;
    // 0xFFFF stands for no modes seen yet. NEPHAURORA_zero_ended and NEPHAURORA_mode_change test
    // for it, so that the first poll is not taken for a change.
    c->modes = 0xFFFF;
    c->inst_flags = c->avg_flags = c->last_flags = 0;
    c->blank_until = -1;

    NEPHSPAN_bus bus;
    NEPHSPAN_client_bus(&bus, &c->sc);
    NEPHSPAN_make make = {};
    make.bsg_air = g_sc_bsgAIR;
    make.with_calibration = FALSE;
    make.have_comms = NEPHSPAN_client_have_comms;
    make.start = spancheck_start;
    make.switch_valve = spancheck_switch_valve;
    make.stop = spancheck_stop;
    make.forget = spancheck_forget;
    make.log_results = spancheck_log;
    NEPHSPAN_init(&c->sc, &bus, &make, prefix);

    NEPHAURORA_config &k = c->cfg;
    struct {
        PHYSUNITS_poly *p;
        const char *path;
    } polys[] = {{&k.cal_T_sample, "cal;T_neph"}, {&k.cal_RH, "cal;RH_neph"}, {&k.cal_T_cell, "cal;T_cell"}};
    for (auto &p : polys) {
        const char *v = key(local, p.path);
        // The default coefficients, offset 0 and slope 1, leave a reading unchanged.
        PHYSUNITS_buildpoly(p.p, v ? v : "0.0,1.0");
    }
    const char *stb = key(local, "Config;STB");
    k.blank_time = stb ? UTIL_atofv(stb) : 62;
    // A setting that cannot be read falls back to the same 62 seconds as an absent one.
    if (missing(k.blank_time))
        k.blank_time = 62;
    static const double dflt_nm[3] = {450, 525, 635};
    for (int i = 0; i < 3; i++) {
        char path[32];
        snprintf(path, sizeof path, "Config;Wavelength;%c", "BGR"[i]);
        const char *v = key(local, path);
        // The text is kept whole for the table, while the number used in calculations is parsed
        // apart. Without a usable positive number the default for that colour applies, even if the
        // text was configured.
        UTIL_strncpynt(k.wavelength[i], v ? v : dflt_wl[i], sizeof k.wavelength[i]);
        double nm = v ? UTIL_atofv(v) : MVC;
        k.wavelength_nm[i] = !missing(nm) && nm > 0 ? nm : dflt_nm[i];
    }
    // Green over red, so negative for the usual wavelengths: ln(525/635) is about -0.190. The
    // minus sign in NEPHAURORA_angstrom makes up for it.
    k.ln_GR = log(k.wavelength_nm[1] / k.wavelength_nm[2]);

    // Without a ZeroAt section the list of names stays empty and the schedule rests on ZeroHours
    // alone.
    CONF_node *at = CONF_lookup_tree(local, "ZeroAt");
    std::vector<const char *> names;
    for (size_t i = 0; at != NULL && i < at->n_children; i++)
        names.push_back(at->children[i]->name);
    NEPHZERO_build(&c->zero, CONF_lookup(local, "ZeroHours"), names.data(), names.size(), now());
    // Each start time gets an event of its own, carrying its index so that zero_schedule can tell
    // the entries apart.
    for (size_t i = 0; i < c->zero.next.size(); i++)
        c->zero_events.push_back(EVENTAT_add(c->zero.next[i], zero_schedule, &i, sizeof i));

    IO_real_input_init(&c->ai_var_defs);
    if (CONF_node *var = CONF_lookup_tree(local, "var"))
        IO_real_input_build(&c->ai_var_defs, var, define_ai_var, NULL, NULL, NULL, NULL);
}

void NEPHAURORA_cleanup(NEPHAURORA_client *c)
{
    IO_real_input_delete(&c->ai_var_defs);
    for (PHYSUNITS_poly *p : {&c->cfg.cal_T_sample, &c->cfg.cal_RH, &c->cfg.cal_T_cell})
        PHYSUNITS_freepoly(p);
}

void NEPHAURORA_send_status(NEPHAURORA_client *c, BOOL up)
{
    BOOL have_comms = up;
    CLIENT_send(c->msg_status, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &have_comms, sizeof have_comms);
}

void NEPHAURORA_broadcast_modes(NEPHAURORA_client *c)
{
    unsigned short flags = c->modes;
    CLIENT_send(c->msg_modes, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &flags, sizeof flags);
}

void NEPHAURORA_drop_comms_hook()
{
    NEPHAURORA_send_status(g_c, FALSE);
    // While this is FALSE, NEPHAURORA_issue_zero refuses to send, which also covers scheduled
    // zeros.
    g_have_comms = FALSE;
    NEPHSPAN_drop_comms(&g_c->sc);
}

namespace {

void post_init(CONF_node *, CONF_node *, const char *)
{
    // Comms are announced as down before the first attempt to start, so listeners do not go on
    // with the state of an earlier run.
    NEPHAURORA_drop_comms_hook();
    NEPHAURORA_send_zero_schedule(g_c);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void log_stage_cleanup()
{
    NEPHAURORA_cleanup(g_c);
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    NEPHAURORA_client *c = g_c;
    switch (pm->msg->msg) {
    case MSG_LOG_AVG_CONTAMINATION:
        if (pm->pds)
            NEPHSPAN_set_contaminated(&c->sc, ((const NET_LOG_AVG_Contamination *)pm->pds)->contaminated);
        break;
    case MSG_COMMON_NEPH_SPANCHECK_ABORT:
        NEPHSPAN_abort(&c->sc);
        break;
    case MSG_COMMON_NEPH_SPANCHECK_ISSUE:
        if (pm->pds)
            NEPHSPAN_issue(&c->sc, (const NET_COMMON_Neph_SpancheckIssue *)pm->pds, now());
        break;
    default:
        // The message that asks for a zero differs between the instruments and is known only at
        // run time, so it cannot be a case label.
        if (pm->msg->msg == c->msg_issue_zero)
            NEPHAURORA_issue_zero(c);
        break;
    }
}

} // namespace

void NEPHAURORA_fill_def(CLIENT_def *def)
{
    def->post_init = post_init;
    def->drop_comms = NEPHAURORA_drop_comms_hook;
    def->message_proc = message_proc;
    def->write_monitor = write_monitor;
    def->log_stage_cleanup = log_stage_cleanup;
    def->pause_kind = CLIENT_PAUSE_SLEEP;
    def->pause = 0.25;
}

BOOL NEPHAURORA_issue_zero(NEPHAURORA_client *c)
{
    // The initial 0xFFFF has the zero bit set too, so no zero is issued until a first poll has
    // brought the real modes.
    if (NEPHSPAN_running(&c->sc) || !g_have_comms || (c->modes & NEPHAURORA_ZERO))
        return FALSE;
    if (!NEPHAURORA_okay_command(c->io, "**%dJ5\r", c->id))
        return FALSE;
    // Marks the current averaging period at once, before a poll shows the instrument in its zero.
    c->avg_flags |= NEPHAURORA_ZERO;
    return TRUE;
}

void NEPHAURORA_send_zero_schedule(NEPHAURORA_client *c)
{
    FTIME next = NEPHZERO_earliest(&c->zero);
    CLIENT_send(c->msg_zeroschedule, MSGFLAG_BROADCAST | MSGFLAG_SAVE, &next, sizeof next);
}

BOOL NEPHAURORA_zero_ended(const NEPHAURORA_client *c, WORD flags)
{
    // Needs the modes of the previous poll, so it must be called before they are updated. 0xFFFF
    // is excluded because its zero bit would make the first poll look like the end of a zero.
    return !(flags & NEPHAURORA_ZERO) && c->modes != 0xFFFF && (c->modes & NEPHAURORA_ZERO);
}

void NEPHAURORA_start_blanking(NEPHAURORA_client *c, FTIME t)
{
    c->blank_until = t + c->cfg.blank_time;
}

WORD NEPHAURORA_apply_flags(NEPHAURORA_client *c, WORD flags, FTIME t)
{
    // With a zero that ended at 100 and 62 seconds of blanking, polls before 162 carry the flag
    // and one at 162 does not.
    if (c->blank_until != -1 && t < c->blank_until)
        flags |= NEPHAURORA_BLANK;
    c->inst_flags = flags;
    // The logged flags join this poll's with those gathered over the averaging period, while
    // inst_flags keeps this poll's alone.
    c->last_flags = flags | c->avg_flags;
    return flags;
}

void NEPHAURORA_span_add(NEPHAURORA_client *c, const NEPHAURORA_poll *p)
{
    NET_COMMON_Neph_SpancheckRun *s, *n;
    // Outside a measuring run of the span check there is nothing to add to.
    if (!NEPHSPAN_current_run(&c->sc, &s, &n))
        return;
    for (int i = 0; i < 3; i++) {
        // The poll holds inverse megametres and the span check sums inverse metres: 25 becomes
        // 2.5e-5.
        NEPHSPAN_add(&s->bsp[i], &n->bsp[i], missing(p->bs[i]) ? MVC : p->bs[i] * 1e-6);
        NEPHSPAN_add(&s->bbsp[i], &n->bbsp[i], missing(p->bbs[i]) ? MVC : p->bbs[i] * 1e-6);
        // Reference and dark counts are polled once per colour or once per poll, so the total and
        // back sums receive the same values.
        NEPHSPAN_add(&s->calTS[i], &n->calTS[i], p->ref[i]);
        NEPHSPAN_add(&s->calBS[i], &n->calBS[i], p->ref[i]);
        NEPHSPAN_add(&s->sampTS[i], &n->sampTS[i], p->total[i]);
        NEPHSPAN_add(&s->sampBS[i], &n->sampBS[i], p->back[i]);
        NEPHSPAN_add(&s->darkTS[i], &n->darkTS[i], p->dark);
        NEPHSPAN_add(&s->darkBS[i], &n->darkBS[i], p->dark);
    }
    NEPHSPAN_add(&s->T, &n->T, p->T);
    NEPHSPAN_add(&s->RH, &n->RH, p->RH);
    NEPHSPAN_add(&s->P, &n->P, p->P);
    // Pressure over absolute temperature stands for the gas density: 1000 hPa at 25 C gives about
    // 3.354. The last test keeps the divisor above zero.
    if (!missing(p->T) && !missing(p->P) && p->T > -273.15)
        NEPHSPAN_add(&s->den, &n->den, p->P / (p->T + 273.15));
}

void NEPHAURORA_mode_change(NEPHAURORA_client *c, WORD flags, BOOL *isnew, BOOL *changed)
{
    *changed = flags != c->modes;
    *isnew = *changed && c->modes != 0xFFFF;
    // Stored last, since both results compare the new flags with the earlier ones.
    c->modes = flags;
}

void NEPHAURORA_clear_flags(NEPHAURORA_client *c)
{
    IO_real_input_clear_avg(&c->ai_var_defs);
    c->avg_flags = 0;
    // A new period starts from the flags of the latest poll instead of none.
    c->last_flags = c->inst_flags;
}

void NEPHAURORA_avgs_init(NEPHAURORA_avgs *a)
{
    // The struct is walked as an array of averagers, here and in the clear and delete below, so it
    // may hold nothing but AVG_shifting members.
    AVG_shifting *p = reinterpret_cast<AVG_shifting *>(a);
    for (size_t i = 0; i < sizeof *a / sizeof *p; i++)
        AVG_shift_init(&p[i]);
}

void NEPHAURORA_avgs_clear(NEPHAURORA_avgs *a)
{
    AVG_shifting *p = reinterpret_cast<AVG_shifting *>(a);
    for (size_t i = 0; i < sizeof *a / sizeof *p; i++)
        AVG_shift_clear(&p[i]);
}

void NEPHAURORA_avgs_delete(NEPHAURORA_avgs *a)
{
    AVG_shifting *p = reinterpret_cast<AVG_shifting *>(a);
    for (size_t i = 0; i < sizeof *a / sizeof *p; i++)
        AVG_shift_delete(&p[i]);
}

namespace {

void avg_add(AVG_shifting *a, double v)
{
    if (!missing(v))
        AVG_shift_add(a, v);
}

} // namespace

void NEPHAURORA_avgs_add(NEPHAURORA_avgs *a, const NEPHAURORA_poll *p, BOOL spancheck)
{
    avg_add(&a->T_sample, p->T);
    avg_add(&a->T_cell, p->Tc);
    avg_add(&a->RH_sample, p->RH);
    avg_add(&a->P_sample, p->P);
    avg_add(&a->aGR, p->aGR);
    avg_add(&a->abGR, p->abGR);
    avg_add(&a->CDark, p->dark);
    for (int i = 0; i < 3; i++) {
        // During a span check only the scattering is left out; counts and sample conditions go on
        // being averaged.
        if (!spancheck) {
            avg_add(&a->Bs[i], p->bs[i]);
            avg_add(&a->Bbs[i], p->bbs[i]);
        }
        avg_add(&a->CTotal[i], p->total[i]);
        avg_add(&a->CBack[i], p->back[i]);
        avg_add(&a->CRef[i], p->ref[i]);
    }
}

void NEPHAURORA_send_inputs(NEPHAURORA_client *c)
{
    IO_real_input_update(&c->ai_var_defs, &g_lac);
    IO_real_input_send_instant(&c->ai_var_defs, &g_lnk.msg_lnk);
}

void NEPHAURORA_send_input_avgs(NEPHAURORA_client *c, FTIME t)
{
    IO_real_input_send_avg(&c->ai_var_defs, &g_lnk.msg_lnk, t);
}

void NEPHAURORA_after_zero(NEPHAURORA_client *c, WORD *flags, NEPHAURORA_poll *p, FTIME t, BOOL *isnew,
                           BOOL *changed)
{
    *flags = NEPHAURORA_apply_flags(c, *flags, t);
    // The span check needs the scattering as measured, so it takes the poll before the values that
    // are not ambient are wiped.
    NEPHAURORA_span_add(c, p);
    if (*flags & NEPHAURORA_NOT_AMBIENT)
        for (int i = 0; i < 3; i++)
            p->bs[i] = p->bbs[i] = MVC;
    NEPHAURORA_mode_change(c, *flags, isnew, changed);
    // Computed after the wipe, so a poll that is not ambient gives missing exponents too. Indices
    // 1 and 2 are green and red.
    p->aGR = NEPHAURORA_angstrom(p->bs[1], p->bs[2], c->cfg.ln_GR);
    p->abGR = NEPHAURORA_angstrom(p->bbs[1], p->bbs[2], c->cfg.ln_GR);
    // Flags count towards the period only while averaging is on, the same condition under which
    // the values are added.
    if (LOG_avg_averaging(&g_lac))
        c->avg_flags |= *flags;
}

void NEPHAURORA_rows_head(NEPHTABLE *t, NEPHAURORA_client *c, NEPHAURORA_avgs *a)
{
    // The rows point at the configured wavelength texts and at the averagers in a, so both must
    // outlive the table.
    char *w[3] = {c->cfg.wavelength[0], c->cfg.wavelength[1], c->cfg.wavelength[2]};
    const char *const *cn = NEPHTABLE_colour_names;
    auto keep = [&](const std::string &s) { return NEPHTABLE_keep(t, s); };
    NEPHTABLE_row(t, "F1", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, "System flags");
    NEPHTABLE_row(t, "F2", "%04X", "FFFF", LVT_WORD, &c->last_flags, "Nephelometer flags");
    for (int i = 0; i < 3; i++)
        NEPHTABLE_row(t, keep(std::string("Bs") + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_AVG_SHIFTING,
                      &a->Bs[i], keep(std::string("Aerosol total light scattering coefficient (Mm-1) ") + cn[i]),
                      w[i]);
    for (int i = 0; i < 3; i++)
        NEPHTABLE_row(t, keep(std::string("Bbs") + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_AVG_SHIFTING,
                      &a->Bbs[i],
                      keep(std::string("Aerosol backwards-hemispheric light scattering coefficient (Mm-1) ") + cn[i]),
                      w[i]);
    NEPHTABLE_row(t, "T1", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &a->T_sample,
                  "Temperature inside nephelometer (C)");
    NEPHTABLE_row(t, "T2", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &a->T_cell,
                  "Instrument cell external temperature (C)");
    NEPHTABLE_row(t, "U", "*@03.1f", nullptr, LVT_AVG_SHIFTING, &a->RH_sample,
                  "Relative humidity (percent) inside nephelometer");
    NEPHTABLE_row(t, "P", "*@04.1f", nullptr, LVT_AVG_SHIFTING, &a->P_sample, "Pressure inside nephelometer (hPa)");
}

void NEPHAURORA_rows_zero(NEPHTABLE *t, NEPHAURORA_client *c, double *crg, double *bspBK, double *bbspBK)
{
    char *w[3] = {c->cfg.wavelength[0], c->cfg.wavelength[1], c->cfg.wavelength[2]};
    const char *const *cn = NEPHTABLE_colour_names;
    auto keep = [&](const std::string &s) { return NEPHTABLE_keep(t, s); };
    // crg must point at the green reference of the caller's latest instant; the row reads through
    // it at each record.
    NEPHTABLE_row(t, "CrG", "*@02.03.02e", nullptr, LVT_DOUBLE, crg, "Green reference (Hz)",
                  w[1]);
    for (int i = 0; i < 3; i++)
        NEPHTABLE_row(t, keep(std::string("Bsw") + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_DOUBLE,
                      &bspBK[i],
                      keep(std::string("Aerosol total light scattering coefficient background (Mm-1) ") + cn[i]), w[i]);
    for (int i = 0; i < 3; i++)
        NEPHTABLE_row(
            t, keep(std::string("Bbsw") + NEPHTABLE_colours[i]), "*@04.2f", nullptr, LVT_DOUBLE, &bbspBK[i],
            keep(std::string("Aerosol backwards-hemispheric light scattering coefficient background (Mm-1) ") + cn[i]),
            w[i]);
}

const LOG_map_defn *NEPHAURORA_span_table(NEPHAURORA_client *c)
{
    static NEPHTABLE t;
    // The table is built on the first call only. Later calls return the same rows, whatever client
    // they pass, so the pointer held by the "k" record stays good.
    if (t.rows.empty()) {
        char *w[3] = {c->cfg.wavelength[0], c->cfg.wavelength[1], c->cfg.wavelength[2]};
        NEPHTABLE_span_opts o = {FALSE, "", nullptr};
        NEPHTABLE_span(&t, &c->sc.results, w, &o);
    }
    return t.rows.data();
}
