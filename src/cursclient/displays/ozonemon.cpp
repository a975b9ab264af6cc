// The ozone monitor: instant, running and last average side by side, the
// two cells, the last zero and the flags or the procedure state; zero and
// calibration runs behind the password.
#include <cstring>

#include "displays.h"
#include "envdisp.h"
#include "frame.h"
#include "net_ds/ozonemon.h"
#include "netpack.h"

namespace
{

// Keeps the latest ozone monitor records in one private struct and paints them as a text window.
// OZONEMON_init fills the records with missing values, OZONEMON_msg_proc overwrites them as
// messages for this display arrive, and OZONEMON_update draws whatever they hold at that moment.
// Receiving and drawing meet only in that struct, so init has to run first or rows would be drawn
// from unset memory. Key presses go to the shared display code together with the command table.
struct OZONEMON_prv_data {
    DISPLAY_inst_head h;
    NET_OZONEMON_Reading avg;
    NET_OZONEMON_Instant instant;
    NET_OZONEMON_Status status;
    NET_OZONEMON_Zero zero;
};

using Prv = OZONEMON_prv_data;

// OZONEMON_keypress passes the length of this table as a literal 2, so adding or removing a
// command means changing that number too.
const DISPLAY_command k_cmds[] = {{"Start zero now", MSG_OZONEMON_STARTZERO, NULL},
                                  {"Start calibration now", MSG_OZONEMON_STARTCALIBRATE, NULL}};

// Fills the record with MVC by its packing name, then resets the two fields that use another empty
// value: -1 for the time and 0 for the flag bits.
void missing_reading(NET_OZONEMON_Reading *r)
{
    NETPACK_fill_mvc(r, "NET_OZONEMON_Reading", sizeof *r);
    r->start_time = -1;
    r->flags = 0;
}

BOOL OZONEMON_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *mps, void *)
{
    Prv *pd = (Prv *)prv;
    missing_reading(&pd->avg);
    missing_reading(&pd->instant.in);
    missing_reading(&pd->instant.ra);
    pd->instant.start_time = -1;
    pd->instant.state = 0;
    pd->status.have_comms = FALSE;
    pd->zero.start_time = -1;
    pd->zero.ozone = pd->zero.ozone_shift = MVC;
    pd->zero.uid = 0;
    return DISPLAY_inst_init(&pd->h, mps, 50, 17);
}

void OZONEMON_cleanup(void *prv)
{
    DISPLAY_inst_cleanup(&((Prv *)prv)->h);
}

// A row of the three readings' field at off.
void row3(Prv *pd, int r, const char *fmt, size_t off)
{
    // The offset is applied to raw bytes and the result read as a double, so off must come from a
    // double member; the integer flags field would be misread.
    auto at = [off](const NET_OZONEMON_Reading &x) { return *(const double *)((const char *)&x + off); };
    SFMT_altprintf(&pd->h.sbfr, fmt, at(pd->instant.in), at(pd->instant.ra), at(pd->avg));
    mvwaddstr(pd->h.win->win, r, 1, SFMT_get_buffer(&pd->h.sbfr));
}

#define F(m) offsetof(NET_OZONEMON_Reading, m)

void OZONEMON_update(void *prv, DISPLAY_common_params *, void *)
{
    Prv *pd = (Prv *)prv;
    if (!pd->h.win || !pd->h.win->win)
        return;
    DISPLAY_inst_frame(&pd->h);
    WINDOW *w = pd->h.win->win;
    mvwaddstr(w, 1, 1, "                  Instant    Running    Average");
    row3(pd, 2, "Ozone (ppbv):   *~6.2f  *~6.2f  *~6.2f", F(ozone));
    row3(pd, 3, "Temp (C):          *~3.2f     *~3.2f     *~3.2f", F(sample_temp));
    row3(pd, 4, "Lamp Temp (C):     *~3.2f     *~3.2f     *~3.2f", F(lamp_temp));
    row3(pd, 5, "O3 Lamp Temp (C):  *~3.2f     *~3.2f     *~3.2f", F(ozone_lamp_temp));
    row3(pd, 6, "Pressure (hPa):   *~4.1f     *~4.1f     *~4.1f", F(press));
    ENV_separator(pd->h.win, 7, "CELL A");
    row3(pd, 8, "Flow (lpm):         *~2.3f     *~2.3f     *~2.3f", F(flow_a));
    row3(pd, 9, "Intensity (Hz):*~7.0f    *~7.0f    *~7.0f", F(cell_a_int));
    ENV_separator(pd->h.win, 10, "CELL B");
    row3(pd, 11, "Flow (lpm):         *~2.3f     *~2.3f     *~2.3f", F(flow_b));
    row3(pd, 12, "Intensity (Hz):*~7.0f    *~7.0f    *~7.0f", F(cell_b_int));
    ENV_separator(pd->h.win, 13, "ZERO");
    SFMT_altprintf(&pd->h.sbfr, "Ozone (ppbv):   *~6.2f       Shift:*~6.2f", pd->zero.ozone, pd->zero.ozone_shift);
    mvwaddstr(w, 14, 1, SFMT_get_buffer(&pd->h.sbfr));
    // The measured rows are already drawn here, so the last values stay visible above the notice;
    // just the flags or state line is given up.
    if (!pd->status.have_comms) {
        DISPLAY_inst_nocomms(&pd->h, 15);
        return;
    }
    // The flags come from the instant reading, not from the running or last average.
    DWORD flags = pd->instant.in.flags;
    switch (OZONEMON_status_row(flags, pd->instant.state)) {
    case OZONEMON_ROW_FLAGS_RED:
        // Sets the colour first and then shares the print below, so both flag cases have the same
        // text: flags 0x12 print as 00000012.
        wattrset(w, (int)COLOR_PAIR(CP_RED_BLUE));
        [[fallthrough]];
    case OZONEMON_ROW_FLAGS:
        mvwprintw(w, 15, 1, "Flags:        %08X", (unsigned)flags);
        break;
    case OZONEMON_ROW_STATE:
        mvwaddstr(w, 15, 1, OZONEMON_state_name(pd->instant.state));
        break;
    case OZONEMON_ROW_NONE:
        break;
    }
    // Ends the red pair, which would otherwise carry over into later drawing on this window.
    wattrset(w, FRAME_attr_normal());
}

#undef F

void OZONEMON_msg_proc(void *prv, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    Prv *pd = (Prv *)prv;
    if (!DISPLAY_inst_own_message(&pd->h, mp))
        return;
    // Pairs a message type with the member that receives its payload. The 4 passed below is the
    // length of this table and must change with it.
    static const DISPLAY_payload_slot slots[] = {
        DISPLAY_SLOT(MSG_OZONEMON_AVERAGE, Prv, avg), DISPLAY_SLOT(MSG_OZONEMON_INSTANT, Prv, instant),
        DISPLAY_SLOT(MSG_OZONEMON_STATUS, Prv, status), DISPLAY_SLOT(MSG_OZONEMON_ZERO, Prv, zero)};
    DISPLAY_inst_copy_payload(pd, mp->pm, slots, 4);
}

BOOL OZONEMON_keypress(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp, void *)
{
    return DISPLAY_inst_keypress(&((Prv *)prv)->h, cps->uid, kp->key, k_cmds, 2);
}

} // namespace

const DISPLAY_DECL DDCL_ozonemon = {
    sizeof(OZONEMON_prv_data), OZONEMON_init, OZONEMON_cleanup, OZONEMON_update, OZONEMON_msg_proc,
    OZONEMON_keypress,         NULL};
