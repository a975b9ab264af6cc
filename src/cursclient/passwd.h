// The operator password: kept only in its stored form, a salted crypt hash;
// a stored value that is no hash is a plain password of an earlier
// installation, accepted and written hashed at the next save.
#pragma once

#include <cstddef>

#include "consts.h"

typedef void (*PASSWD_callback)(BOOL pass_ok, void *param);

typedef struct {
    PASSWD_callback cb;
    void *param;
} PASSWD_checkpass_param;

enum { PASSWD_MAX_LEN = 63 };

BOOL PASSWD_init(void);
void PASSWD_cleanup(void);
void PASSWD_save_config(void);
// cb(TRUE, param) at once without a password; else the password dialog,
// after which cb is called exactly once.
void PASSWD_checkpass(PASSWD_callback cb, void *param);
void PASSWD_display_change_dialog(void);

// Pure pieces, also for the tests.
enum PASSWD_form { PASSWD_FORM_NONE, PASSWD_FORM_PLAIN, PASSWD_FORM_HASH };
PASSWD_form PASSWD_form_of(const char *stored);
// Whether typed is the password whose stored form is given; a hash that
// cannot be computed never matches.
BOOL PASSWD_matches(const char *stored, const char *typed);
// A new stored form (fresh salt) for plain; FALSE when hashing fails.
BOOL PASSWD_hash(const char *plain, char *out, size_t sz_out);
// Sets the password (empty removes it); FALSE when hashing fails.
BOOL PASSWD_set(const char *plain);
const char *PASSWD_stored(void);
