// The data filters: each turns port traffic into screen content, typed keys
// into bytes to send and a replay file into bytes to send. Exactly one is
// active.
#pragma once

#include <cstddef>
#include <cstdio>

#include "consts.h"

typedef struct {
    const char *name;
    void (*init_cb)(void);
    void (*destroy_cb)(void);
    void (*configure_cb)(void);
    void (*redraw_cb)(void);
    BOOL (*keypress_cb)(int key);
    void (*accept_data_cb)(BOOL echoed, const BYTE *bytes, size_t count);
    size_t (*generate_data_cb)(BYTE *buffer, size_t max);
    BOOL (*diskproc_cb)(FILE *f);
} DATAFILTER_DEF;

typedef void (*DATAFILTER_changed_cb)(void *data);
typedef struct {
    DATAFILTER_changed_cb cb;
    void *cb_data;
} DATAFILTER_changed_params;

BOOL DATAFILTER_init(void);
void DATAFILTER_cleanup(void);
void DATAFILTER_redraw(void);
BOOL DATAFILTER_keypress(int key);
void DATAFILTER_accept_data(BOOL echoed, const BYTE *bytes, size_t count);
size_t DATAFILTER_generate_data(BYTE *buffer, size_t max);
BOOL DATAFILTER_diskproc(FILE *f);
void DATAFILTER_showselection(DATAFILTER_changed_cb cb, void *cb_data);
const char *DATAFILTER_getselectedname(void);

#define DF_BUFFER_SIZE 512
#define DF_INPUT_MAX 509

// The screen area of a filter: one cell per position.
typedef struct {
    int ch; // 0 for an empty cell
    int attr;
} DF_cell;

typedef struct {
    DF_cell *cells;
    int cols, rows;
    int pos; // insert position
} DF_screen;

void DF_screen_free(DF_screen *s);
void DF_screen_clear(DF_screen *s);
// Fits the buffer to cols x rows, keeping cells by index; FALSE on failure.
BOOL DF_screen_resize(DF_screen *s, int cols, int rows);
void DF_screen_addch(DF_screen *s, int ch, int attr);
// One byte of traffic: escaped as \XX (a tab too), or with escaping off a
// tab as spaces to the next multiple of 8 columns.
void DF_screen_putbyte(DF_screen *s, int ch, int attr, BOOL escape);
void DF_screen_draw(const DF_screen *s);
void DF_screen_cursor(const DF_screen *s);
// The blinking cursor cell's attribute.
int DF_cursor_attr(void);
// Neither alphanumeric nor punctuation, and not LF, CR or space.
BOOL DF_needs_escape(int ch);

// A button "[*] text" or "[ ] text" that flips *flag and relabels itself;
// flag and text must outlive the dialog.
struct CURSDIALOG_type_s;
struct CURSDIALOG_widget_s *DF_add_toggle(struct CURSDIALOG_type_s *dlg, int x, int y, BOOL *flag, const char *text);
// Hands out up to max waiting bytes, keeping the rest in order.
size_t DF_take_bytes(BYTE *buf, size_t *n, BYTE *out, size_t max);
// A DF_BUFFER_SIZE frame buffer: one byte in (the oldest dropped when
// full), the first gone bytes out.
void DF_push_byte(BYTE *buf, size_t *n, BYTE b);
void DF_drop_front(BYTE *buf, size_t *n, size_t gone);

// The line-type display shared by Line by line, uMAC and Love PID.
enum { DF_SOURCE_ERROR = 3 };
typedef struct {
    DF_screen screen;
    char input[DF_BUFFER_SIZE];
    size_t n_input;
} DF_lines;

void DF_lines_reset(DF_lines *l);
// Shows and logs one line from the source (0, 1, 2, or 3 for an error line).
void DF_lines_show(DF_lines *l, const char *text, size_t n, int source, BOOL escape);
void DF_lines_redraw(DF_lines *l);
// Edits the input line; 10 or 13 hands the line to finish and empties it.
// FALSE when the key is not taken.
BOOL DF_lines_key(DF_lines *l, int key, void (*finish)(const char *text, size_t n));
// Reads one replay line (at most 511 characters, one trailing CR or LF
// removed); FALSE at end of file.
BOOL DF_read_replay_line(FILE *f, char *line, size_t sz);
// The replay step of the frame filters: nothing while busy (a frame waits
// to go, or a reply is awaited); else the first line that is no comment,
// blank, received ("=> ") or error ("**") line, without a leading "<= " or
// "<- ", goes to finish as a typed line. TRUE.
BOOL DF_replay_step(FILE *f, BOOL busy, void (*finish)(const char *text, size_t n));

extern const DATAFILTER_DEF g_df_lovepid;
// The Love PID filter's inner parts, for the tests.
BOOL DF_LOVEPID_translateto(const char *text, BYTE *out, size_t *out_len, size_t max);
// The address entry's rule: TRUE for 1 to 4 hex digits below 0x400.
BOOL DF_LOVEPID_address_ok(const char *text, unsigned *address);
void DF_LOVEPID_set_address(unsigned address);
extern const DATAFILTER_DEF g_df_raw;
extern const DATAFILTER_DEF g_df_line;
extern const DATAFILTER_DEF g_df_umac;

// The uMAC filter's inner parts, for the tests.
BOOL DF_UMAC_translateto(const char *text, BYTE *out, size_t *out_len, size_t max);
void DF_UMAC_set_state(BYTE address, int counter);
// The filter's time source (NULL: the clock); the requests awaiting a reply.
void DF_UMAC_set_clock(FTIME (*now)(void));
size_t DF_UMAC_pending(void);
