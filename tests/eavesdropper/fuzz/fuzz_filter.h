// Drives one data filter of the eavesdropper from a fuzz input, as the
// program does: traffic in both directions, typed keys, the bytes to send
// (echoed back), replay file lines and redraws, in the order and pieces
// the input gives.
// Each step is a byte (the step, and with it the piece's length) followed
// by the piece. The input chooses the filter's settings too, through its
// own settings dialog driven by keys as an operator would; each input
// begins with the settings the program starts with.
#ifndef VAK_FUZZ_FILTER_H
#define VAK_FUZZ_FILTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <string>

#include "cursdialog.h"
#include "datafilter.h"

inline void FUZZ_filter_screen()
{
    static SCREEN *screen = NULL;
    if (screen != NULL)
        return;
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    screen = out && in ? newterm("vt100", out, in) : NULL;
    if (screen == NULL) {
        fprintf(stderr, "fuzz: no curses screen\n");
        abort();
    }
    set_term(screen);
    CURSDIALOG_init();
}

// A filter's settings dialog: its widgets in focus order ('t' a toggle,
// 'e' the address entry, then the closing button), the toggles on at
// start (bit i for widget i) and how a number is typed as an address.
struct FUZZ_settings {
    const char *widgets;
    unsigned on_at_start;
    std::string (*address)(unsigned value);
};

// Sets the toggles to the bits of choice and the address to value, by
// keys to the dialog the filter opens. Toggles flip, so the harness keeps
// what it set last (it alone changes them).
inline void FUZZ_filter_settings(const DATAFILTER_DEF *df, const FUZZ_settings &st, unsigned choice, unsigned value)
{
    static const DATAFILTER_DEF *known = NULL;
    static unsigned state = 0;
    if (known != df) {
        known = df;
        state = st.on_at_start;
    }
    df->configure_cb();
    if (!CURSDIALOG_active())
        return;
    for (unsigned i = 0; st.widgets[i] != '\0'; i++) {
        unsigned bit = 1u << i;
        if (st.widgets[i] == 't' && ((choice ^ state) & bit)) {
            CURSDIALOG_keypress('\n');
            state ^= bit;
        } else if (st.widgets[i] == 'e') {
            CURSDIALOG_keypress('\n');
            for (int k = 0; k < 8; k++)
                CURSDIALOG_keypress(KEY_BACKSPACE);
            for (char c : st.address(value))
                CURSDIALOG_keypress((unsigned char)c);
            CURSDIALOG_keypress('\n');
        }
        CURSDIALOG_keypress('\t');
    }
    while (CURSDIALOG_active())
        CURSDIALOG_keypress(27);
}

// The filters show traffic as printable characters only, escaped or not.
// Checked on what a filter hands to curses (every character goes through
// waddch, which the targets wrap at link time): read back from the screen,
// a control byte would already be curses' own printable "^X".
extern "C" int __real_waddch(WINDOW *win, const chtype ch);
extern "C" int __wrap_waddch(WINDOW *win, const chtype ch)
{
    chtype c = ch & A_CHARTEXT;
    if (c < 0x20 || c > 0x7E) {
        fprintf(stderr, "fuzz check: character 0x%lx handed to curses\n", (unsigned long)c);
        abort();
    }
    return __real_waddch(win, ch);
}

inline void FUZZ_filter_redraw(const DATAFILTER_DEF *df)
{
    df->redraw_cb();
}

// address: the number typed into the address entry at start.
inline void FUZZ_filter(const DATAFILTER_DEF *df, const FUZZ_settings &st, const uint8_t *data, size_t size,
                        unsigned address = 0)
{
    FUZZ_filter_screen();
    FUZZ_filter_settings(df, st, st.on_at_start, address);
    df->init_cb();
    for (size_t at = 0; at < size;) {
        int step = data[at] & 7;
        size_t n = data[at] >> 3;
        at++;
        n = n < size - at ? n : size - at;
        const uint8_t *piece = data + at;
        at += n;
        switch (step) {
        case 0:
        case 1:
            df->accept_data_cb(step == 1, piece, n);
            break;
        case 2:
            for (size_t i = 0; i < n; i++)
                df->keypress_cb(piece[i]);
            break;
        case 3: {
            // A key above a byte: the curses key codes the filters edit with.
            for (size_t i = 0; i < n; i++)
                df->keypress_cb(KEY_MIN + piece[i]);
            break;
        }
        case 4: {
            BYTE out[DF_BUFFER_SIZE + 1];
            size_t max = n > 0 ? piece[0] * 2 + 1 : sizeof out - 1;
            max = max < sizeof out - 1 ? max : sizeof out - 1;
            out[max] = 0xA5;
            size_t got = df->generate_data_cb(out, max);
            if (got > max || out[max] != 0xA5) {
                fprintf(stderr, "fuzz check: %zu bytes handed out for %zu\n", got, max);
                abort();
            }
            // What goes out comes back as the port's echo.
            df->accept_data_cb(TRUE, out, got);
            break;
        }
        case 5: {
            FILE *f = n > 0 ? fmemopen((void *)piece, n, "r") : NULL;
            if (f != NULL) {
                for (int k = 0; k < 256 && ftell(f) < (long)n; k++) {
                    df->diskproc_cb(f);
                    BYTE out[DF_BUFFER_SIZE];
                    df->generate_data_cb(out, sizeof out);
                }
                fclose(f);
            }
            break;
        }
        case 6:
            if (n > 0)
                resize_term(1 + piece[0] % 60, 1 + (n > 1 ? piece[1] : 80) % 200);
            FUZZ_filter_redraw(df);
            break;
        case 7:
            // Chosen again, or new settings: the toggles' bits, an address.
            if (n == 0)
                df->init_cb();
            else
                FUZZ_filter_settings(df, st, piece[0], n > 2 ? piece[1] | (unsigned)piece[2] << 8 : 0);
            break;
        }
    }
    FUZZ_filter_redraw(df);
    df->destroy_cb();
}

#endif
