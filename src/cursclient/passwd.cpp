/*
 * Holds the operator password in g_stored and gates actions behind it. PASSWD_init loads it from
 * the configuration tree, so g_conf must be set up before; PASSWD_set replaces it with a fresh
 * hash, and PASSWD_save_config hashes a plain value before writing it back. PASSWD_checkpass
 * answers at once when no password is set, or opens a dialog whose entry and close handlers share
 * one parameter block. Whichever handler runs first takes the callback out of that block, so the
 * caller gets one answer.
 */
#include "passwd.h"

#include <crypt.h>
#include <cstring>
#include <string>

#include <curses.h>

#include "cursdialog.h"
#include "diag.h"
#include "frame.h"

namespace {

// The stored form; empty: no password.
std::string g_stored;

// Compares two texts in time that depends only on the longer length.
bool equal_ct(const char *a, const char *b)
{
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    unsigned char diff = (unsigned char)(la != lb);
    for (size_t i = 0; i < n; i++) {
        unsigned char ca = i < la ? (unsigned char)a[i] : 0;
        unsigned char cb = i < lb ? (unsigned char)b[i] : 0;
        // Differences are collected without an early exit, so the time does not show where the
        // first one is. 'a' against 'c' (0x61 and 0x63) leaves 2 in diff.
        diff |= (unsigned char)(ca ^ cb);
    }
    return diff == 0;
}

void wipe(std::string &s)
{
    // Volatile keeps the compiler from dropping writes to memory that is not read again.
    volatile char *p = &s[0];
    for (size_t i = 0; i < s.size(); i++)
        p[i] = 0;
    s.clear();
}

// Reports a dialog closed without an answer as a failure; after check_entered has taken the
// callback there is nothing left to report.
void check_closed(CURSDIALOG_type *, void *dlg_data)
{
    PASSWD_checkpass_param *p = (PASSWD_checkpass_param *)dlg_data;
    PASSWD_callback cb = p->cb;
    p->cb = NULL;
    if (cb)
        cb(FALSE, p->param);
}

void check_entered(CURSDIALOG_type *, void *dlg_data, CURSDIALOG_widget *, void *, char *text,
                   CURSDIALOG_entry_action *act)
{
    PASSWD_checkpass_param *p = (PASSWD_checkpass_param *)dlg_data;
    // Must come before the text is cleared, as it reads the same buffer.
    BOOL ok = PASSWD_matches(g_stored.c_str(), text);
    // The typed text is not kept in the entry.
    memset(text, 0, strlen(text));
    act->close_dialog = TRUE;
    PASSWD_callback cb = p->cb;
    // Cleared before the call, so closing the dialog does not report a second time.
    p->cb = NULL;
    if (cb)
        cb(ok, p->param);
}

void change_ok(CURSDIALOG_type *, void *, CURSDIALOG_widget *, void *w_data, CURSDIALOG_button_action *act)
{
    act->close_dialog = TRUE;
    // The button's data is the entry's pointer itself, hence the double indirection. An empty text
    // removes the password.
    CURSDIALOG_widget *entry = *(CURSDIALOG_widget **)w_data;
    char text[PASSWD_MAX_LEN + 1];
    CURSDIALOG_getvalue(entry, text, sizeof text);
    if (!PASSWD_set(text))
        VAK_NOTE("Unable to hash the new password; the old one stays");
    memset(text, 0, sizeof text);
}

} // namespace

PASSWD_form PASSWD_form_of(const char *stored)
{
    if (!stored || !*stored)
        return PASSWD_FORM_NONE;
    // Both tests are needed: "$abc" starts like a hash, but crypt rejects it as a setting, so it
    // counts as plain.
    if (stored[0] == '$' && crypt_checksalt(stored) != CRYPT_SALT_INVALID)
        return PASSWD_FORM_HASH;
    return PASSWD_FORM_PLAIN;
}

BOOL PASSWD_matches(const char *stored, const char *typed)
{
    if (!typed)
        typed = "";
    switch (PASSWD_form_of(stored)) {
    case PASSWD_FORM_NONE:
        // Without a password nothing matches, not even an empty text; PASSWD_checkpass handles
        // that case before it asks.
        return FALSE;
    case PASSWD_FORM_PLAIN: {
        // A plain value counts with at most its first 63 characters.
        std::string s(stored, strnlen(stored, PASSWD_MAX_LEN));
        bool ok = equal_ct(s.c_str(), typed);
        wipe(s);
        return ok;
    }
    case PASSWD_FORM_HASH: {
        // Allocated on the heap because the structure is large; a failed allocation counts as no
        // match.
        struct crypt_data *cd = new (std::nothrow) struct crypt_data;
        if (!cd)
            return FALSE;
        memset(cd, 0, sizeof *cd);
        // The stored hash doubles as the setting: crypt_r takes method and salt from it, so the
        // right password reproduces the whole string.
        const char *h = crypt_r(typed, stored, cd);
        // Failure gives null or a text starting with '*', which no stored
        // hash equals; checked anyway.
        bool ok = h && h[0] != '*' && equal_ct(h, stored);
        memset(cd, 0, sizeof *cd);
        delete cd;
        return ok;
    }
    }
    return FALSE;
}

BOOL PASSWD_hash(const char *plain, char *out, size_t sz_out)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // Null and zero arguments let the library choose its default method and cost and draw its own
    // random bytes.
    if (!crypt_gensalt_rn(NULL, 0, NULL, 0, salt, sizeof salt))
        return FALSE;
    struct crypt_data *cd = new (std::nothrow) struct crypt_data;
    if (!cd)
        return FALSE;
    memset(cd, 0, sizeof *cd);
    const char *h = crypt_r(plain, salt, cd);
    // The leading '$' is required so that PASSWD_form_of later recognizes the result as a hash. On
    // failure out is left untouched.
    BOOL ok = h && h[0] == '$' && strlen(h) < sz_out;
    if (ok)
        strcpy(out, h);
    memset(cd, 0, sizeof *cd);
    delete cd;
    return ok;
}

BOOL PASSWD_set(const char *plain)
{
    if (!plain || !*plain) {
        g_stored.clear();
        return TRUE;
    }
    char h[CRYPT_OUTPUT_SIZE];
    // Hashes into a local buffer first, so a failure leaves the old password in force.
    if (!PASSWD_hash(plain, h, sizeof h))
        return FALSE;
    g_stored = h;
    return TRUE;
}

const char *PASSWD_stored(void)
{
    return g_stored.c_str();
}

BOOL PASSWD_init(void)
{
    const char *s = CONF_lookup(g_conf, "Settings;Password");
    g_stored = s ? s : "";
    // Only a plain value is cut to 63 characters; cutting a hash would make it unmatchable.
    if (PASSWD_form_of(g_stored.c_str()) == PASSWD_FORM_PLAIN && g_stored.size() > PASSWD_MAX_LEN)
        g_stored.resize(PASSWD_MAX_LEN);
    return TRUE;
}

void PASSWD_cleanup(void)
{
    wipe(g_stored);
}

void PASSWD_save_config(void)
{
    if (PASSWD_form_of(g_stored.c_str()) == PASSWD_FORM_PLAIN) {
        std::string plain = g_stored;
        if (!PASSWD_set(plain.c_str()))
            VAK_NOTE("Unable to hash the stored password; it is not saved");
        wipe(plain);
        if (PASSWD_form_of(g_stored.c_str()) != PASSWD_FORM_HASH) {
            // Never written in the clear; the old file keeps it.
            return;
        }
    }
    // Reached with a hash or an empty value, so a removed password is also cleared in the tree.
    CONF_set(g_conf, "Settings;Password", g_stored.c_str());
}

void PASSWD_checkpass(PASSWD_callback cb, void *param)
{
    if (!cb)
        return;
    // The callback runs inside this call here, so callers must be ready for it before
    // PASSWD_checkpass returns.
    if (g_stored.empty()) {
        cb(TRUE, param);
        return;
    }
    PASSWD_checkpass_param p = {cb, param};
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Enter password",
                                             COLS * 2 / 3, &p, sizeof p, check_closed, NULL);
    if (!dlg)
        return;
    CURSDIALOG_widget *w = CURSDIALOG_add_entry(dlg, 1, 1, 0, CURSDIALOG_ENTRY_MASKED, 0, NULL, "", PASSWD_MAX_LEN,
                                                check_entered, NULL, 0, NULL);
    if (!w) {
        // Its closed callback reports the failure, so a caller's copy is freed.
        CURSDIALOG_close(dlg);
        return;
    }
    CURSDIALOG_force_entry_input(dlg, w);
}

void PASSWD_display_change_dialog(void)
{
    CURSDIALOG_type *dlg = CURSDIALOG_create(FRAME_attr_normal(), FRAME_attr_focused(), "Set password",
                                             COLS * 2 / 3, NULL, 0, NULL, NULL);
    if (!dlg)
        return;
    CURSDIALOG_widget *e = CURSDIALOG_add_entry(dlg, 1, 1, 0, CURSDIALOG_BUTTON_LINE | CURSDIALOG_ENTRY_MASKED, 0,
                                                "Password: ", "", PASSWD_MAX_LEN, NULL, NULL, 0, NULL);
    if (!e) {
        CURSDIALOG_close(dlg);
        return;
    }
    // Passes the address of e so that the button data carries the pointer. On 80 columns OK takes
    // 26 cells from column 1 and Cancel starts at 27.
    CURSDIALOG_add_button(dlg, 1, 2, COLS / 3, CURSDIALOG_BUTTON_SIDE, 0, "OK", change_ok, &e, sizeof e, NULL);
    CURSDIALOG_add_button(dlg, COLS / 3 + 1, 2, 0, CURSDIALOG_BUTTON_SIDE, 0, "Cancel",
                          CURSDIALOG_DEFAULT_button_close, NULL, 0, NULL);
}
