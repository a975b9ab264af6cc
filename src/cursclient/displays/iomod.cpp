// The datalogger and I/O module displays, one design for both: the CR1000
// logger and the uMAC module. Analog inputs with the internal temperature
// and supply voltage, the digital word, the client's named variables, the
// comms and error state, and the output dialog behind the password. Both
// keep the readings in one form; counts from the bus are clamped to the
// arrays they index.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chanview.h"
#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "msg_list.h"
#include "net_ds/cr1000.h"
#include "net_ds/umac.h"
#include "netpack.h"
#include "passwd.h"
#include "util.h"

namespace {

constexpr int k_max_ch = 62;
constexpr int k_max_ports = 4;
constexpr int k_cols = 50;

struct IOMOD_values {
    double ch[k_max_ch];
    int n_ch;
    double temp, psu_volts;
};

struct IOMOD_prv_data;

struct IOMOD_kind {
    int rows;      // window height
    int max_ch;    // the payload's channel array
    BOOL has_ao;   // a row of two analog outputs and their entries
    const char *supply_fmt;
    NETMSG_type avg, instant, status, error, set_do, set_ao;
    void (*take_instant)(IOMOD_prv_data *d, const void *pds);
    void (*take_avg)(IOMOD_prv_data *d, const void *pds);
    void (*take_error)(IOMOD_prv_data *d, const void *pds);
    // The error text; "" for none.
    const char *(*error_text)(const IOMOD_prv_data *d, char *buf, size_t sz);
};

struct IOMOD_prv_data {
    DISPLAY_inst_head h;
    const IOMOD_kind *k;
    IOMOD_values vals[3]; // by CHANVIEW_mode
    double ao[2];
    DWORD dio_bits;
    int dio_n_ch;
    BOOL have_comms;
    char error[64];
    int last_error;
    CHANVIEW_state view;
};

// The output dialog's data: the holders of its entries.
struct IOMOD_setoutput_prv {
    DWORD uid;
    CURSDIALOG_widget **ao_wds;
    size_t n_ao_wds;
    CURSDIALOG_widget **do_wd;
    char ao_text[2][32]; // as the entries were filled
};

int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

int ports_of(const IOMOD_prv_data *d)
{
    return clamp(d->dio_n_ch, 0, k_max_ports);
}

DWORD port_mask(int ports)
{
    return ports >= 4 ? 0xFFFFFFFFu : (((DWORD)1 << (8 * ports)) - 1);
}

template <typename A> void take_values(IOMOD_values *v, const A &a, int max_ch)
{
    for (int i = 0; i < k_max_ch; i++)
        v->ch[i] = i < max_ch ? a.ch[i] : MVC;
    v->n_ch = clamp(a.n_ch, 0, max_ch);
    v->temp = a.temp;
    v->psu_volts = a.psu_volts;
}

template <typename I> void take_dio(IOMOD_prv_data *d, const I &in)
{
    d->dio_bits = in.dio.bits;
    d->dio_n_ch = in.dio.n_ch;
}

// ---------------------------------------------------------------- CR1000

void cr_instant(IOMOD_prv_data *d, const void *pds)
{
    const NET_CR1000_Instant *in = (const NET_CR1000_Instant *)pds;
    take_values(&d->vals[CHANVIEW_INSTANT], in->analog_in, 32);
    take_values(&d->vals[CHANVIEW_RUNNING_AVG], in->ra_analog_in, 32);
    take_dio(d, *in);
}

void cr_avg(IOMOD_prv_data *d, const void *pds)
{
    take_values(&d->vals[CHANVIEW_AVG], ((const NET_CR1000_Avg *)pds)->ain, 32);
}

void cr_error(IOMOD_prv_data *d, const void *pds)
{
    UTIL_strncpynt(d->error, ((const NET_CR1000_ErrorStatus *)pds)->error, sizeof d->error);
}

const char *cr_error_text(const IOMOD_prv_data *d, char *, size_t)
{
    return d->error;
}

const IOMOD_kind k_cr1000 = {13,
                             32,
                             FALSE,
                             "Supply voltage:    *~2.2f",
                             MSG_CR1000_AVERAGE,
                             MSG_CR1000_INSTANT,
                             MSG_CR1000_STATUS,
                             MSG_CR1000_ERROR_STATUS,
                             MSG_CR1000_SET_DO,
                             (NETMSG_type)0,
                             cr_instant,
                             cr_avg,
                             cr_error,
                             cr_error_text};

// ------------------------------------------------------------------ uMAC

void umac_instant(IOMOD_prv_data *d, const void *pds)
{
    const NET_UMAC_Instant *in = (const NET_UMAC_Instant *)pds;
    take_values(&d->vals[CHANVIEW_INSTANT], in->analog_in, 62);
    take_values(&d->vals[CHANVIEW_RUNNING_AVG], in->ra_analog_in, 62);
    d->ao[0] = in->analog_out.ch[0];
    d->ao[1] = in->analog_out.ch[1];
    take_dio(d, *in);
}

void umac_avg(IOMOD_prv_data *d, const void *pds)
{
    take_values(&d->vals[CHANVIEW_AVG], ((const NET_UMAC_Avg *)pds)->ain, 62);
}

void umac_error(IOMOD_prv_data *d, const void *pds)
{
    d->last_error = ((const NET_UMAC_ErrorStatus *)pds)->last_error;
}

const char *umac_error_text(const IOMOD_prv_data *d, char *buf, size_t sz)
{
    switch (d->last_error) {
    case 0:
        return "";
    case -1:
        return "Timeout";
    case -2:
        return "CRC error";
    case -3:
        return "Parse error";
    case -4:
        return "Sequeuence error";
    default:
        if (d->last_error < 0)
            return "Unkown error";
        snprintf(buf, sz, "uMAC error code: %d", d->last_error);
        return buf;
    }
}

const IOMOD_kind k_umac = {15,
                           62,
                           TRUE,
                           "Supply voltage:     *~1.3f",
                           MSG_UMAC_AVERAGE,
                           MSG_UMAC_INSTANT,
                           MSG_UMAC_STATUS,
                           MSG_UMAC_ERROR_STATUS,
                           MSG_UMAC_SET_DO,
                           MSG_UMAC_SET_AO,
                           umac_instant,
                           umac_avg,
                           umac_error,
                           umac_error_text};

// The set messages of both clients share one layout.
static_assert(sizeof(NET_CR1000_SetDO) == sizeof(NET_UMAC_SetDO), "one layout");

// ------------------------------------------------------------- messages

void send_to(const IOMOD_prv_data *d, NETMSG_type type, const void *data, size_t sz)
{
    const NETMSG_entry *e = NETPACK_find_msg_by_type(type);
    VAKMSG_queue_message(&g_lnk.msg_lnk, type, 0, d->h.name, data, sz, e ? e->ds_tie : NULL);
}

// -------------------------------------------------------- output dialog

BOOL parse_hex(const char *text, unsigned long long *out)
{
    unsigned long long v = 0;
    for (const char *p = text; *p; p++) {
        int c = (unsigned char)*p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                          : -1;
        if (digit < 0)
            return FALSE;
        v = ((v << 4) | (unsigned)digit) & 0xFFFFFFFFull;
    }
    *out = v;
    return TRUE;
}

void IOMOD_setoutput_verify_hex(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *param, char *text,
                                CURSDIALOG_entry_action *act)
{
    int ports = *(const int *)param;
    unsigned long long v;
    if (!parse_hex(text, &v)) {
        act->revert_value = TRUE;
        return;
    }
    snprintf(text, CURSDIALOG_VERIFY_TEXT_SIZE, "%0*lX", 2 * ports, (unsigned long)(v & port_mask(ports)));
}

void IOMOD_setouput_prv_cleanup(void *data)
{
    IOMOD_setoutput_prv *p = (IOMOD_setoutput_prv *)data;
    free(p->ao_wds);
    free(p->do_wd);
    p->ao_wds = NULL;
    p->do_wd = NULL;
    p->n_ao_wds = 0;
}

void IOMOD_button_applyoutput_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                    CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    IOMOD_setoutput_prv *p = (IOMOD_setoutput_prv *)dlg_data;
    IOMOD_prv_data *d = (IOMOD_prv_data *)DISPLAY_privatedata_by_uid(p->uid);
    if (!d)
        return;
    for (size_t i = 0; i < p->n_ao_wds && i < 2; i++) {
        const char *text = p->ao_wds[i] ? CURSDIALOG_getvalue(p->ao_wds[i], NULL, 0) : NULL;
        if (!text)
            continue;
        // An untouched entry of an output not yet reported is no request.
        if (IS_MVC(d->ao[i]) && strcmp(text, p->ao_text[i]) == 0)
            continue;
        double v = atof(text);
        if (v == d->ao[i])
            continue;
        NET_UMAC_SetAO ao = {(int)i, v};
        send_to(d, d->k->set_ao, &ao, sizeof ao);
    }
    int ports = ports_of(d);
    const char *text = p->do_wd && *p->do_wd ? CURSDIALOG_getvalue(*p->do_wd, NULL, 0) : NULL;
    unsigned long long v;
    if (ports < 1 || !text || !parse_hex(text, &v))
        return;
    DWORD bits = (DWORD)v & port_mask(ports), cur = d->dio_bits & port_mask(ports);
    if (bits == cur)
        return;
    NET_CR1000_SetDO s = {bits, bits ^ cur};
    send_to(d, d->k->set_do, &s, sizeof s);
}

void IOMOD_button_setoutputs_passwd(BOOL ok, void *param)
{
    DWORD uid = *(DWORD *)param;
    free(param);
    IOMOD_prv_data *d = ok ? (IOMOD_prv_data *)DISPLAY_privatedata_by_uid(uid) : NULL;
    if (!d)
        return;
    IOMOD_setoutput_prv p;
    memset(&p, 0, sizeof p);
    p.uid = uid;
    p.n_ao_wds = d->k->has_ao ? 2 : 0;
    p.ao_wds = p.n_ao_wds ? (CURSDIALOG_widget **)calloc(p.n_ao_wds, sizeof *p.ao_wds) : NULL;
    p.do_wd = (CURSDIALOG_widget **)calloc(1, sizeof *p.do_wd);
    for (size_t i = 0; i < p.n_ao_wds; i++)
        snprintf(p.ao_text[i], sizeof p.ao_text[i], "%.3f", d->ao[i]);
    CURSDIALOG_widget **ao_wds = p.ao_wds, **do_wd = p.do_wd;
    if (!p.do_wd || (p.n_ao_wds && !p.ao_wds)) {
        IOMOD_setouput_prv_cleanup(&p);
        return;
    }
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Change Outputs", 0, &p,
                                             sizeof p, NULL, IOMOD_setouput_prv_cleanup);
    if (!dlg) {
        IOMOD_setouput_prv_cleanup(&p);
        return;
    }
    int row = 1;
    static const CURSDIALOG_DEFAULT_entry_numeric_param num = {-99.9, 99.9, "%.3f", NULL};
    for (size_t i = 0; i < p.n_ao_wds; i++) {
        char label[32];
        snprintf(label, sizeof label, "AOT%02zd: ", i + 1);
        ao_wds[i] = CURSDIALOG_add_entry(dlg, 1, row++, 0, 0, 0, label, p.ao_text[i], 10,
                                         CURSDIALOG_DEFAULT_entry_numeric, &num, sizeof num, NULL);
    }
    int ports = ports_of(d);
    if (ports >= 1) {
        char text[16];
        snprintf(text, sizeof text, "%0*lX", 2 * ports, (unsigned long)(d->dio_bits & port_mask(ports)));
        *do_wd = CURSDIALOG_add_entry(dlg, 1, row++, 0, 0, 0, "DOT:   ", text, 2 * ports + 1,
                                      IOMOD_setoutput_verify_hex, &ports, sizeof ports, NULL);
    }
    CURSDIALOG_add_button(dlg, 1, row, 9, CURSDIALOG_BUTTON_SIDE, 0, "Apply", IOMOD_button_applyoutput_close, NULL,
                          0, NULL);
    CURSDIALOG_widget *cancel = CURSDIALOG_add_button(dlg, 10, row, 9, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                                                      CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
    if (cancel)
        CURSDIALOG_force_widget_focus(dlg, cancel);
}

void IOMOD_button_setoutputs_close(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *,
                                   CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    DWORD *uid = (DWORD *)malloc(sizeof(DWORD));
    if (!uid)
        return;
    *uid = *(const DWORD *)dlg_data;
    PASSWD_checkpass(IOMOD_button_setoutputs_passwd, uid);
}

void IOMOD_menu_extra(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    CURSDIALOG_add_button(dlg, 1, row, 0, CURSDIALOG_BUTTON_LINE, '2', "2 Change Outputs",
                          IOMOD_button_setoutputs_close, NULL, 0, NULL);
    CHANVIEW_menu_buttons(dlg, &d->view, uid, offsetof(IOMOD_prv_data, view), row + 1);
}

// ------------------------------------------------------------ the display

void set_missing(IOMOD_values *v)
{
    for (double &c : v->ch)
        c = MVC;
    v->n_ch = 0;
    v->temp = v->psu_volts = MVC;
}

BOOL IOMOD_init(const IOMOD_kind *k, void *prv, DISPLAY_match_params *mps)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    d->k = k;
    for (IOMOD_values &v : d->vals)
        set_missing(&v);
    d->ao[0] = d->ao[1] = MVC;
    d->dio_bits = 0;
    d->dio_n_ch = 0;
    d->have_comms = FALSE;
    d->error[0] = '\0';
    d->last_error = 0;
    CHANVIEW_init(&d->view);
    if (DISPLAY_inst_init(&d->h, mps, k_cols, k->rows))
        return TRUE;
    CHANVIEW_cleanup(&d->view);
    return FALSE;
}

void IOMOD_cleanup(void *prv)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    CHANVIEW_cleanup(&d->view);
    DISPLAY_inst_cleanup(&d->h);
}

// A text on a row, cut at the border.
void put(WINS_window *w, int row, const char *text)
{
    GENERAL_put_text(w->win, row, 1, text, (size_t)(getmaxx(w->win) - 2));
}


void IOMOD_update(void *prv, DISPLAY_common_params *, void *)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    WINS_window *w = d->h.win;
    if (!w || !w->win)
        return;
    DISPLAY_inst_frame(&d->h);
    SFMT_buffer *bf = &d->h.sbfr;
    int am = clamp(d->view.am, 0, 2);
    const IOMOD_values *v = &d->vals[am];
    SFMT_altprintf(bf, "Internal temp (C): *~2.2f", v->temp);
    put(w, 1, SFMT_get_buffer(bf));
    SFMT_altprintf(bf, d->k->supply_fmt, v->psu_volts);
    put(w, 2, SFMT_get_buffer(bf));
    int row = 3;
    if (d->k->has_ao) {
        SFMT_altprintf(bf, "%sAOT%02d: *~2.4f", "", 0, d->ao[0]);
        SFMT_buffer b2;
        SFMT_init_buffer(&b2);
        SFMT_altprintf(&b2, "%sAOT%02d: *~2.4f", "  ", 1, d->ao[1]);
        SFMT_append(bf, &b2);
        SFMT_destroy_buffer(&b2);
        put(w, row++, SFMT_get_buffer(bf));
    }
    char dig[16] = "";
    int ports = ports_of(d);
    for (int k = ports - 1; k >= 0; k--)
        snprintf(dig + strlen(dig), sizeof dig - strlen(dig), "%02X", (unsigned)((d->dio_bits >> (8 * k)) & 0xFF));
    SFMT_printf(bf, "Dig: %s", dig);
    put(w, row++, SFMT_get_buffer(bf));
    const int rows = d->k->rows;
    const int area = rows - row - 2;
    int pages = CHANVIEW_draw(&d->view, w, bf, row, area, v->ch, clamp(v->n_ch, 0, d->k->max_ch));

    const int status_row = rows - 2;
    char buf[64];
    const char *err = d->k->error_text(d, buf, sizeof buf);
    char line[128];
    if (err[0] == '\0' && d->have_comms) {
        CHANVIEW_mode_label(&d->view, w, status_row, pages);
    } else if (err[0] == '\0') {
        DISPLAY_inst_nocomms(&d->h, status_row);
    } else if (!d->have_comms) {
        snprintf(line, sizeof line, "NO COMMS: %s", err);
        DISPLAY_inst_blink(&d->h, line, status_row);
    } else {
        wattrset(w->win, (int)COLOR_PAIR(CP_RED_BLUE));
        GENERAL_center_text(w->win, status_row, err);
        wattrset(w->win, FRAME_attr_normal());
    }
}

void IOMOD_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    if (!DISPLAY_inst_own_message(&d->h, mp))
        return;
    const VAKMSG_proc_msg *pm = mp->pm;
    if (!pm->msg || !pm->pds)
        return;
    NETMSG_type t = pm->msg->msg;
    if (t == d->k->avg)
        d->k->take_avg(d, pm->pds);
    else if (t == d->k->instant)
        d->k->take_instant(d, pm->pds);
    else if (t == d->k->status)
        d->have_comms = *(const BOOL *)pm->pds ? TRUE : FALSE;
    else if (t == d->k->error)
        d->k->take_error(d, pm->pds);
    else
        CHANVIEW_take_io(&d->view, pm);
}

BOOL IOMOD_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    IOMOD_prv_data *d = (IOMOD_prv_data *)prv;
    if (DISPLAY_inst_keypress(&d->h, cps->uid, kp->key, NULL, 0, IOMOD_menu_extra))
        return TRUE;
    if (!d->h.win || !d->h.win->focused)
        return FALSE;
    return CHANVIEW_keypress(&d->view, kp->key);
}

BOOL CR1000_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    return IOMOD_init(&k_cr1000, prv, mps);
}

BOOL UMAC_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    return IOMOD_init(&k_umac, prv, mps);
}

} // namespace

const DISPLAY_DECL DDCL_cr1000 = {sizeof(IOMOD_prv_data), CR1000_init,    IOMOD_cleanup, IOMOD_update,
                                  IOMOD_msg_proc,         IOMOD_keypress, NULL};
const DISPLAY_DECL DDCL_umac = {sizeof(IOMOD_prv_data), UMAC_init,      IOMOD_cleanup, IOMOD_update,
                                IOMOD_msg_proc,         IOMOD_keypress, NULL};
