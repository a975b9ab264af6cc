// The Z48 controllers' binary frame. A request is the address, the
// function, four data bytes and the CRC-16 of those six, low byte first. A
// reply is the address, the function, its data and their CRC; an error
// reply has bit 7 of the function set and one code byte.
#pragma once

#include <cstddef>

#include "consts.h"

enum Z48_REPLY {
    Z48_R_ERROR = -1,
    Z48_R_MORE = 0,
    Z48_R_GOOD = 1,
};

void Z48_put_word(BYTE *b, unsigned v);
unsigned Z48_word_at(const BYTE *b);
// The request frame, 8 bytes.
void Z48_build_request(BYTE out[8], BYTE addr, BYTE fn, const BYTE data[4]);
// Searches the n bytes of buf (n updated) for the reply of controller addr
// to fn with n_reply data bytes, dropping what cannot begin it: GOOD with
// the data in reply, ERROR with the controller's code in *error, MORE while
// it may still come.
int Z48_take_reply(BYTE *buf, size_t *n, BYTE addr, BYTE fn, BYTE *reply, size_t n_reply, BYTE *error);
