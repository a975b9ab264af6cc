// The paged channel and variable view of the I/O displays: a client's raw
// analog channels three a row, or the named shared I/O variables it
// publishes two a row, as latest values, running averages or last
// averages, one page of an area of the window at a time; with its keys,
// its menu buttons and the status row's mode label.
#pragma once

#include "consts.h"
#include "cursdialog.h"
#include "ll.h"
#include "net_ds/io.h"
#include "sfmt.h"
#include "vakmsg.h"
#include "wins.h"

enum CHANVIEW_mode { CHANVIEW_INSTANT = 0, CHANVIEW_RUNNING_AVG = 1, CHANVIEW_AVG = 2 };

// One named variable; vals by CHANVIEW_mode.
struct CHANVIEW_var {
    char name[32];
    double vals[3];
};

struct CHANVIEW_state {
    LL_TYPE io_vars;  // CHANVIEW_var, sorted by name without regard to case
    int ai_page;
    BOOL display_ch;  // TRUE: the variables; FALSE: the raw channels
    int am;           // CHANVIEW_mode
};

// Variables first, latest values, page 0, no variables.
void CHANVIEW_init(CHANVIEW_state *s);
void CHANVIEW_cleanup(CHANVIEW_state *s);
// The variable of that name (without regard to case), or null.
CHANVIEW_var *CHANVIEW_find_io_var(CHANVIEW_state *s, const char *name);
// MSG_IO_INSTANT, MSG_IO_RUNNINGAVG and MSG_IO_AVG: each of the first n
// entries (at most 64) with a name sets that value of its variable; a new
// name is inserted in order with the other two values missing. FALSE for
// any other message.
BOOL CHANVIEW_take_io(CHANVIEW_state *s, const VAKMSG_proc_msg *pm);
// The entries of an I/O message worth reading: its count from the bus,
// read as signed, within the 64 the payload holds (none when negative).
int CHANVIEW_io_count(const NET_IO_MultiReal *m);
// The value kind of an I/O message (CHANVIEW_mode), -1 for other messages.
int CHANVIEW_io_mode(const VAKMSG_proc_msg *pm);

// Draws the current page in the rows row0 .. row0 + rows - 1 after bringing
// ai_page into range; ch holds n_ch values of the chosen mode. Returns the
// number of pages.
int CHANVIEW_draw(CHANVIEW_state *s, WINS_window *w, SFMT_buffer *bf, int row0, int rows, const double *ch,
                  int n_ch);
// The mode label, reversed across the row from column 1, centred: with the
// scroll hint when there is more than one page.
void CHANVIEW_mode_label(const CHANVIEW_state *s, WINS_window *w, int row, int pages);
// 'a'/'A' the next mode and 'v'/'V' the other view (TRUE: taken); Page
// Down and Page Up move the page but are left to others (FALSE).
BOOL CHANVIEW_keypress(CHANVIEW_state *s, int key);
// The menu's "V Display ..." and "A Display ..." buttons on rows row and
// row + 1; state_off is where the display's private data holds its state,
// found again through the uid.
void CHANVIEW_menu_buttons(CURSDIALOG_type *dlg, const CHANVIEW_state *s, DWORD uid, size_t state_off, int row);
