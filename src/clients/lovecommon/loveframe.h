// The Love controllers' ASCII frame. A request is STX, the identifier
// character ("LOVE"[address >> 8]), the address's low byte as two hex
// digits, the command text, the 8-bit sum of the address digits and the
// text as two hex digits, ETX. A reply is STX, identifier, address digits,
// data, the sum of identifier, digits and data as two hex digits, ACK; an
// error reply holds 'N' and the controller's error text before the ACK.
// The client and the eavesdropper's filter share it.
#pragma once

#include <cstddef>

#include "consts.h"

#define LOVE_STX 0x02
#define LOVE_ETX 0x03
#define LOVE_ACK 0x06
#define LOVE_MAX_COMMAND 1017
// An error text keeps at most this many characters.
#define LOVE_MAX_ERROR 126
#define LOVE_INVALID_ERROR "INVALID ERROR PACKET"

// '0'-'9', 'A'-'F', 'a'-'f' as their values, anything else 0.
int hex_base(char c);
// 'L', 'O', 'V', 'E' for addresses 0x000-0x3FF by their high byte, 'X' above.
char get_ident_char(unsigned address);
// The plain sum of the bytes, modulo 256.
BYTE get_checksum(const BYTE *bytes, size_t n);

// Writes the request frame (n + 7 bytes, not terminated); its length, or 0
// when n is above LOVE_MAX_COMMAND or out is too small.
size_t LOVE_build_request(BYTE *out, size_t sz_out, unsigned address, const char *text, size_t n);

// The six-character value field: decimal places (code & 3), sign (odd code
// negative), four digits (a non-digit counts 0).
double LOVE_value_field(const char *field);

// Which frames a search takes: any_address takes every controller
// (identifier 'E', 'L', 'O' or 'V' and two hex digits), else only ident with
// the low byte of address.
struct LOVE_match {
    BOOL any_address;
    char ident;
    unsigned address;
};

enum LOVE_PARSE {
    LOVE_P_ERROR_REPLY = -1,
    LOVE_P_NONE = 0,
    LOVE_P_GOOD = 1,
};

// A frame recognised at the start of a buffer. data points into the buffer
// whenever n_data is above 0; used counts the bytes taken (a good reply's
// ACK and a request's ETX stay behind).
struct LOVE_frame {
    const BYTE *data;
    int n_data;
    size_t used;
    // An error reply's text, or LOVE_INVALID_ERROR when it has none.
    char error[LOVE_MAX_ERROR + 1];
};

// A reply at bytes (count available).
int LOVE_parse_reply(const LOVE_match *m, const BYTE *bytes, size_t count, LOVE_frame *out);
// A request at bytes (count available): LOVE_P_GOOD or LOVE_P_NONE.
int LOVE_parse_request(const LOVE_match *m, const BYTE *bytes, size_t count, LOVE_frame *out);

// The replies of one controller as its bytes arrive: every byte goes into
// the buffer (the oldest dropped when full) and the buffer is searched
// again; a reply taken goes with every byte before it.
#define LOVE_RX_SIZE 512
struct LOVE_receiver {
    BYTE rx[LOVE_RX_SIZE];
    size_t n_rx;
    BYTE reply[LOVE_RX_SIZE]; // a good reply's data, kept past the buffer's moves
};

void LOVE_receiver_clear(LOVE_receiver *r);
// One byte: LOVE_P_NONE, or the reply taken with f->data in r->reply (NULL
// without data) and, for an error reply, its text in f->error.
int LOVE_receive_byte(LOVE_receiver *r, const LOVE_match *m, BYTE byte, LOVE_frame *f);
