// The console-wide span-check state: the durations of the last span check
// any console began, and the window that gathers the results of every
// nephelometer of one span check.
#include <cstring>

#include "displays.h"
#include "frame.h"
#include "general_util.h"
#include "generated/msg_list.h"
#include "nephspan.h"

namespace {

// Has no window and no private data: its state is the global g_spancheck_duration, which is why
// prv goes unused and the table entry gives a size of 0.
BOOL COMMONSTATE_init(void *, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    // These durations hold until a message from a console replaces them.
    g_spancheck_duration = {180, 600, 600, 300};
    return TRUE;
}

void COMMONSTATE_cleanup(void *) {}

// Replaces all the durations in one copy, so the payload must be at least as large as the global.
// Other messages and empty payloads leave it unchanged.
void COMMONSTATE_msg_proc(void *, DISPLAY_common_params *, DISPLAY_msg_params *mp, void *)
{
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    if (pm && pm->msg && pm->msg->msg == MSG_COMMON_NEPH_SPANCHECK_DURATION && pm->pds)
        memcpy(&g_spancheck_duration, pm->pds, sizeof g_spancheck_duration);
}

struct SCRESULTS_prv_data {
    WINS_window *win;
    SFMT_buffer sbfr;
    LL_TYPE results;
};

BOOL SCRESULTS_init(void *prv, DISPLAY_common_params *, DISPLAY_match_params *, void *)
{
    SCRESULTS_prv_data *pd = (SCRESULTS_prv_data *)prv;
    // The list and the buffer are ready before the window is tried, so cleanup can run on them
    // even when win is NULL.
    LL_init(&pd->results);
    SFMT_init_buffer(&pd->sbfr);
    pd->win = WINS_create("SCRESULTS", 77, 16);
    return pd->win != NULL;
}

void SCRESULTS_cleanup(void *prv)
{
    SCRESULTS_prv_data *pd = (SCRESULTS_prv_data *)prv;
    LL_clear(&pd->results);
    SFMT_destroy_buffer(&pd->sbfr);
    if (pd->win)
        WINS_delete(pd->win);
    pd->win = NULL;
}

// Name lookup handed to SCRESULTS_lines; NULL means the name is not known. The record is static so
// that the returned name outlives the call, but the next lookup overwrites it.
const char *registered_name(const char *name, void *)
{
    static NET_SERVER_InstrumentInfo info;
    if (!VAKMSG_instrument_info_by_name(&g_lnk.msg_lnk, name, &info))
        return NULL;
    return info.display_name;
}

void SCRESULTS_update(void *prv, DISPLAY_common_params *, void *)
{
    SCRESULTS_prv_data *pd = (SCRESULTS_prv_data *)prv;
    WINS_window *win = pd->win;
    if (!win || !win->win)
        return;
    GENERAL_frame(win, "Spancheck Results");
    // The lines are rebuilt from the list on each draw. The loop stops at index 13, so at most 14
    // lines appear, on rows 1 to 14 of 16, clear of the frame.
    std::vector<std::string> l = SCRESULTS_lines(&pd->results, registered_name, NULL);
    // Rows past the window's last are not drawn; the names are outside
    // text.
    for (size_t i = 0; i < l.size() && (int)i + 1 < 15; i++)
        GENERAL_put_text(win->win, (int)i + 1, 1, l[i].c_str());
}

void SCRESULTS_msg_proc(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp, void *)
{
    SCRESULTS_prv_data *pd = (SCRESULTS_prv_data *)prv;
    const VAKMSG_proc_msg *pm = mp ? mp->pm : NULL;
    // Results are filed under the sender's name, so a message without one is dropped.
    if (!pm || !pm->msg || !pm->pds || !pm->src_name || !pm->src_name[0])
        return;
    if (pm->msg->msg == MSG_COMMON_NEPH_SPANCHECK_RESULTS)
        SCRESULTS_handle_results(&pd->results, pm->src_name, *(const NET_COMMON_Neph_SpancheckResults *)pm->pds,
                                 cps->curtime);
    else if (pm->msg->msg == MSG_NEPH_SPANCALIBRATION)
        SCRESULTS_handle_cal(&pd->results, pm->src_name, *(const NET_NEPH_SpancheckCalibration *)pm->pds,
                             cps->curtime);
    else
        return;
    // Reached only for the two message types handled above, so unrelated traffic does not take the
    // focus.
    if (pd->win)
        WINS_focus_window(pd->win);
}

BOOL SCRESULTS_keypress(void *prv, DISPLAY_common_params *, DISPLAY_keypress *kp, void *)
{
    SCRESULTS_prv_data *pd = (SCRESULTS_prv_data *)prv;
    if (!pd->win || !pd->win->focused)
        return FALSE;
    if (WINS_default_keyhandler(pd->win, kp->key))
        return TRUE;
    // Enter may arrive as line feed, carriage return or the keypad code. The window is hidden
    // rather than deleted, so the gathered results remain.
    if (kp->key == 10 || kp->key == 13 || kp->key == KEY_ENTER) {
        WINS_hide_window(pd->win);
        return TRUE;
    }
    return FALSE;
}

} // namespace

// The NULL entries are update and keypress, as there is nothing to draw or focus.
const DISPLAY_DECL DDCL_PERSISTENT_COMMONSTATE = {0, COMMONSTATE_init, COMMONSTATE_cleanup, NULL,
                                                  COMMONSTATE_msg_proc, NULL, NULL};
const DISPLAY_DECL DDCL_PERSISTENT_SCRESULTS = {sizeof(SCRESULTS_prv_data), SCRESULTS_init,     SCRESULTS_cleanup,
                                                SCRESULTS_update,           SCRESULTS_msg_proc, SCRESULTS_keypress,
                                                NULL};
