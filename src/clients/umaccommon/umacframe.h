// The uMAC I/O module's binary frame and the master's frame layer: building
// a request, checking a candidate reply at a start position, the 5-bit
// sequence counter, the receive buffer and the wait for the one reply to the
// request just sent. The client and the eavesdropper's filter share it.
//
// Frame (little-endian): address, 0x01, control word (bits 0-9 the length L
// of control word through data, bits 10-14 the sequence), status (0 in a
// request; low nibble 1 in a good reply), command or reply code (bit 7 set
// marks an error reply), n = L - 4 data bytes, CRC-16/ARC of all before it.
#pragma once

#include <cstddef>

#include "consts.h"

#define UMAC_BUFFER_SIZE 1029
// The 10-bit length holds L = n + 4 up to 1023.
#define UMAC_MAX_DATA 1019
#define UMAC_REPLY_WAIT 2.0

enum UMAC_COMMAND {
    UMAC_CMD_AIN = 0x09,
    UMAC_CMD_AOT = 0x22,
    UMAC_CMD_DOT = 0x32,
    UMAC_CMD_CNFGLD = 0xA1,
    UMAC_CMD_RESET = 0xB1,
};

// Codes of NET_UMAC_ErrorStatus.last_error; a positive value is the
// module's own code from an error reply.
enum UMAC_ERROR {
    UMAC_ERR_NONE = 0,
    UMAC_ERR_TIMEOUT = -1,
    UMAC_ERR_CRC = -2,
    UMAC_ERR_PARSE = -3,
    UMAC_ERR_SEQUENCE = -4,
};

// Results of UMAC_parse_packet and UMAC_master_take_byte.
enum UMAC_PARSE {
    UMAC_P_ERROR_REPLY = -1,
    UMAC_P_NONE = 0,
    UMAC_P_GOOD = 1,
};

// Writes one frame into out; its length, or 0 when n is negative or above
// UMAC_MAX_DATA or out is too small.
size_t UMAC_build_frame(BYTE *out, size_t sz_out, BYTE address, int seq, BYTE command, const BYTE *data, int n);

// The byte path of the master: how frames leave and replies arrive.
struct UMAC_transport {
    // The whole frame in one write; FALSE on failure.
    BOOL (*write)(const BYTE *bytes, size_t n, void *param);
    // Bytes received since the last fetch (0 when none), -1 on failure.
    long (*fetch)(BYTE *dst, size_t sz, void *param);
    // Called with every error code the layer reports.
    void (*report_error)(int code, void *param);
    void *param;
};

struct UMAC_master {
    BYTE address;
    int seq;                        // 0 to 31
    double reply_wait;              // seconds, UMAC_REPLY_WAIT
    BYTE tx[UMAC_BUFFER_SIZE];
    size_t n_tx;
    BYTE rx[UMAC_BUFFER_SIZE];
    size_t n_rx;
    // The data of the reply last taken, valid until the next read.
    BYTE reply[UMAC_BUFFER_SIZE];
    int last_error;                 // module code of the last error reply
};

void UMAC_master_init(UMAC_master *m, BYTE address);
void UMAC_master_clear_rx(UMAC_master *m);

// A whole frame for this address at bytes (count available): 0x01, a
// length field of 4 or more with all its bytes present, and a good CRC. Sets
// *L to the length field and *seq to the sequence number. Status and code
// are not looked at: requests and replies both pass.
BOOL UMAC_check_frame(BYTE address, const BYTE *bytes, size_t count, size_t *L, int *seq);

// Checks the candidate reply at bytes (count bytes available). On a good
// reply sets *data (NULL without data), *n_data and *used; on an error
// reply *used and m->last_error. A candidate that carries the counter's
// sequence number advances the counter, even when it is not taken.
int UMAC_parse_packet(UMAC_master *m, const BYTE *bytes, size_t count, const BYTE **data, int *n_data,
                      size_t *used);

// Appends one received byte (dropping the oldest when the buffer is full)
// and tries every start position; a frame found is removed from the buffer
// with the bytes before it. Good reply data is copied to m->reply.
int UMAC_master_take_byte(UMAC_master *m, BYTE b, const BYTE **data, int *n_data);

// Builds the request with the current counter and writes it.
BOOL UMAC_send_packet(UMAC_master *m, const UMAC_transport *t, BYTE command, const BYTE *data, int n);
// Waits up to m->reply_wait for the reply: TRUE for a good one (data and
// n_data set, or cleared without data); FALSE on timeout (error -1
// reported), on an error reply (its code reported) or a failed fetch.
BOOL UMAC_read_packet(UMAC_master *m, const UMAC_transport *t, const BYTE **data, int *n_data);

// The data of an analog-input reply for count channels into out[0..count-1]:
// one little-endian float each, a value that is not finite the missing
// value. FALSE unless the data holds exactly count floats.
BOOL UMAC_ain_values(const BYTE *data, int n_data, int count, double *out);
