// The display framework: every display kind is a declaration of
// operations, bound to a match type by a row of the display table. The
// framework keeps the live displays, creates the persistent ones at start,
// one per registered instrument and the matched ones a message calls into
// being, and hands them messages, updates and keys.
#pragma once

#include <cstddef>

#include "consts.h"
#include "cursdialog.h"
#include "ll.h"
#include "mainmenu.h"
#include "net_ds/server.h"
#include "netmsg.h"
#include "sfmt.h"
#include "status.h"
#include "vakmsg.h"
#include "wins.h"

typedef struct {
    VAKMSG_link *link;
    FTIME curtime;
    DWORD uid;
} DISPLAY_common_params;

typedef struct {
    VAKMSG_proc_msg *pm;
} DISPLAY_msg_params;

typedef struct {
    const char *src_name;
    const char *type;
    const char *display_name;
    char id_ch;
} DISPLAY_match_params;

typedef struct {
    int key;
} DISPLAY_keypress;

typedef BOOL (*DISPLAY_cb_init)(void *prv, DISPLAY_common_params *cps, DISPLAY_match_params *mps,
                                void *display_param);
typedef void (*DISPLAY_cb_cleanup)(void *prv);
typedef void (*DISPLAY_cb_update)(void *prv, DISPLAY_common_params *cps, void *display_param);
typedef void (*DISPLAY_cb_msg_proc)(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp,
                                    void *display_param);
typedef BOOL (*DISPLAY_cb_keypress)(void *prv, DISPLAY_common_params *cps, DISPLAY_keypress *kp,
                                    void *display_param);
typedef void *(*DISPLAY_cb_match)(void *prv, DISPLAY_common_params *cps, DISPLAY_msg_params *mp,
                                  void *display_param);

typedef struct {
    size_t sz_private;
    DISPLAY_cb_init cb_init;
    DISPLAY_cb_cleanup cb_cleanup;
    DISPLAY_cb_update cb_update;
    DISPLAY_cb_msg_proc cb_msg_proc;
    DISPLAY_cb_keypress cb_keypress;
    DISPLAY_cb_match cb_match;
} DISPLAY_DECL;

typedef struct {
    const char *match_type;
    const DISPLAY_DECL *dcl;
} DISPLAY_DEFN;

typedef struct {
    DISPLAY_cb_update cb_update;
    DISPLAY_cb_msg_proc cb_msg_proc;
    DISPLAY_cb_keypress cb_keypress;
    DISPLAY_cb_cleanup cb_cleanup;
    DISPLAY_cb_match cb_match;
    void *prv_data;
    BOOL wasmatched;
    char match_name[32];
    DWORD uid;
} DISPLAY_type;

// The console's table (display_table.cpp).
extern const DISPLAY_DEFN g_display_decls[];
extern const int g_n_display_decls;

// The table the framework works from: the program hands it the console's
// own, a test may hand it another.
void DISPLAY_set_table(const DISPLAY_DEFN *decls, int n);

BOOL DISPLAY_init(void);
BOOL DISPLAY_handle_message(VAKMSG_proc_msg *pm);
void DISPLAY_update(void);
BOOL DISPLAY_distribute_keypress(int key);
void DISPLAY_cleanup(void);
void *DISPLAY_privatedata_by_uid(DWORD uid);
DISPLAY_type *DISPLAY_by_name(const char *name);
// The live displays in list order (tests).
int DISPLAY_count(void);
const DISPLAY_type *DISPLAY_at(int i);

// ---- Shared pieces of every instrument display.

// The head every instrument display's private data begins with.
typedef struct {
    WINS_window *win;
    MAINMENU_entry *mme;
    STATUS_entry *se;
    SFMT_buffer sbfr;
    char name[32]; // the instrument's source name; commands go to it
    char display_name[32];
    char id_ch;
    BOOL is_logging;
} DISPLAY_inst_head;

// A password-gated command of a display menu: button "<digit> <label>";
// payload (may be null: none) fills the message from the display's private
// data when it is sent and returns its size.
typedef struct {
    const char *label;
    NETMSG_type type;
    size_t (*payload)(void *prv, void *buf, size_t sz_buf);
} DISPLAY_command;

// Fills the head, creates the window "<type>:<source>" of cols by rows,
// the status entry (for a character other than 0) and the root-menu entry.
// On failure whatever it made is released again and FALSE comes back.
BOOL DISPLAY_inst_init(DISPLAY_inst_head *h, const DISPLAY_match_params *mps, int cols, int rows);
void DISPLAY_inst_cleanup(DISPLAY_inst_head *h);
// Blank window, border in the focused or normal attribute, title; leaves
// the normal attribute set.
void DISPLAY_inst_frame(DISPLAY_inst_head *h);
// A horizontal rule across the window on row, tees at the border, in the
// border's attribute.
void DISPLAY_inst_rule(DISPLAY_inst_head *h, int row);
// A blinking warning on row, centred or at col: red on blue, bold while
// (g_tick & 3) < 2.
void DISPLAY_inst_blink(DISPLAY_inst_head *h, const char *text, int row, int col = -1);
// "NO COMMS" blinking on row.
void DISPLAY_inst_nocomms(DISPLAY_inst_head *h, int row);
// Whether the message comes from the display's own source; MSG_LOG_INFO of
// it sets the logging mark (a display without a status entry ignores it).
BOOL DISPLAY_inst_own_message(DISPLAY_inst_head *h, const DISPLAY_msg_params *mp);
// Adds a display's own buttons to its menu from line row on; prv is the
// display's private data (it begins with the head).
typedef void (*DISPLAY_menu_extra)(CURSDIALOG_type *dlg, void *prv, DWORD uid, int row);
// Where a display called the pieces below that end in a password step: a
// failure of that step names the display's own source, not this one.
typedef struct {
    const char *file;
    int line;
} DISPLAY_site;
#define DISPLAY_HERE (DISPLAY_site{__FILE_NAME__, __LINE__})

// Window keys, then "M"/"m" for the menu, only while focused.
BOOL DISPLAY_inst_keypress_at(DISPLAY_site at, DISPLAY_inst_head *h, DWORD uid, int key,
                              const DISPLAY_command *cmds, int n_cmds, DISPLAY_menu_extra extra = NULL);
#define DISPLAY_inst_keypress(...) DISPLAY_inst_keypress_at(DISPLAY_HERE, __VA_ARGS__)
// The password-gated button of one command on menu line row (1 to 9),
// labelled "<row> <label>"; cmd must outlive the dialog and the password.
void DISPLAY_inst_command_button_at(DISPLAY_site at, CURSDIALOG_type *dlg, DWORD uid, int row,
                                    const DISPLAY_command *cmd);
#define DISPLAY_inst_command_button(...) DISPLAY_inst_command_button_at(DISPLAY_HERE, __VA_ARGS__)
// The menu, only while the display has a window: "1 Hide window", then one
// button per command with the digits from 2 on, then the extra buttons.
void DISPLAY_inst_open_menu_at(DISPLAY_site at, DISPLAY_inst_head *h, DWORD uid, const DISPLAY_command *cmds,
                               int n_cmds, DISPLAY_menu_extra extra = NULL);
#define DISPLAY_inst_open_menu(...) DISPLAY_inst_open_menu_at(DISPLAY_HERE, __VA_ARGS__)

// A menu entry's continuation behind the operator password: once it is
// accepted (or none is set) and the display of uid still exists with a
// source name, then(prv, uid, data) runs with a copy of sz_data bytes of
// data.
typedef void (*DISPLAY_gated_cb)(void *prv, DWORD uid, const void *data);
void DISPLAY_inst_gate_at(DISPLAY_site at, DWORD uid, DISPLAY_gated_cb then, const void *data, size_t sz_data);
#define DISPLAY_inst_gate(...) DISPLAY_inst_gate_at(DISPLAY_HERE, __VA_ARGS__)
// A menu line button (label as it stands, hot key) that closes the menu and
// runs then behind the password for the display of uid.
void DISPLAY_inst_add_gated_button_at(DISPLAY_site at, CURSDIALOG_type *dlg, int row, int hot_key,
                                      const char *label, DWORD uid, DISPLAY_gated_cb then);
#define DISPLAY_inst_add_gated_button(...) DISPLAY_inst_add_gated_button_at(DISPLAY_HERE, __VA_ARGS__)
// The display uid names, while it exists and has a source name; else NULL.
DISPLAY_inst_head *DISPLAY_inst_by_uid(DWORD uid);
// Sends a command with flags 0 to the display's source (sz 0: no payload).
void DISPLAY_inst_send(const DISPLAY_inst_head *h, NETMSG_type type, const void *payload, size_t sz);
// A message type and the member of the private data its payload is copied
// to whole.
typedef struct {
    NETMSG_type type;
    size_t off;
    size_t sz;
} DISPLAY_payload_slot;
#define DISPLAY_SLOT(type, prv_type, member) {type, offsetof(prv_type, member), sizeof(((prv_type *)0)->member)}
// Copies a message's payload into the slot of its type: FALSE without a
// payload or a slot.
BOOL DISPLAY_inst_copy_payload(void *prv, const VAKMSG_proc_msg *pm, const DISPLAY_payload_slot *slots, size_t n);
// "%02d:%02d:%02d" of the UTC time of day t; eight blanks for -1 or missing.
void DISPLAY_utc_time(FTIME t, char *out, size_t sz);
