// Digital outputs of an I/O client, kept as a logical state word of up to
// 32 bits on up to four 8-bit ports: the changed marks, the state and marks
// to restore at exit (hexadecimal "InitDO" and "ExitDO"), the map from the
// device's bit positions to logical bits ("DIOMap"), and the named shared
// digital variables ("DIO") with their requests and state reports.
#pragma once

#include "conf.h"
#include "consts.h"
#include "net_ds/io.h"
#include "vakmsg.h"

#define DIO_MAX_PORTS 4
#define DIO_MAX_BITS 32

struct DIO_named {
    char name[32];
    int bit;
};

struct DIO_outputs {
    int n_ports;
    DWORD state;           // logical state word
    DWORD changed;         // logical bits changed since last written
    DWORD exit_state;      // state to leave behind at exit
    DWORD exit_marks;      // logical bits restored at exit
    int map[DIO_MAX_BITS]; // device bit position p shows logical bit map[p]
    DIO_named *names;      // in configuration order
    int n_names;
};

// Identity map, everything clear, no names; n_ports of 0 to DIO_MAX_PORTS.
void DIO_init(DIO_outputs *d, int n_ports);
void DIO_free(DIO_outputs *d);
int DIO_bit_count(const DIO_outputs *d);

// A hexadecimal word and the bits its digits cover (4 a digit, at most 32);
// FALSE when the text holds no hexadecimal digit.
BOOL DIO_parse_hex_word(const char *text, DWORD *value, DWORD *covered);
// "InitDO" sets the state and marks its bits changed; "ExitDO" gives the
// exit state and marks, else those of "InitDO" (none without either).
void DIO_read_init_exit(DIO_outputs *d, CONF_node *local);
// Children of "DIOMap": name the position, value the logical bit.
void DIO_read_map(DIO_outputs *d, CONF_node *tree);
// Children of "DIO": name the variable, key "chan" its logical bit. FALSE
// when the table could not be allocated (the client then has no names).
BOOL DIO_read_names(DIO_outputs *d, CONF_node *tree);

// The word as the device shows it: bit p = logical bit map[p].
DWORD DIO_device_word(const DIO_outputs *d);
// Device bit positions that show a changed logical bit.
DWORD DIO_changed_positions(const DIO_outputs *d);
// A logical bit of the ports marked changed.
BOOL DIO_any_changed(const DIO_outputs *d);
// Ports holding a changed position, bit k for port k.
unsigned DIO_changed_ports(const DIO_outputs *d);
void DIO_clear_marks(DIO_outputs *d);

// A bit-and-mask request on logical bits; TRUE when a bit changed.
BOOL DIO_set_bits(DIO_outputs *d, DWORD bits, DWORD mask);
// The entries of a MSG_IO_SET_DIGITAL request that carry a name and whose
// mask bit is set, in order: fn(name, wanted state, pd).
void DIO_each_request(const NET_IO_DigitalOut *req, void (*fn)(const char *name, BOOL on, void *pd), void *pd);
// MSG_IO_SET_DIGITAL: entries by name under the mask; TRUE when a bit
// changed. Ignored without names.
BOOL DIO_set_named(DIO_outputs *d, const NET_IO_DigitalOut *req);
// MSG_IO_STATE_DIGITAL of the names, in batches of 32; none without names.
void DIO_send_states(const DIO_outputs *d, VAKMSG_link *lnk);

// At exit: the state becomes the exit state, the marks the exit marks.
void DIO_begin_exit(DIO_outputs *d);

// A whole number of the given base at the start of the text; FALSE for
// text that is none.
BOOL DIO_parse_long(const char *text, int base, long *out);

// Two analog outputs (the uMAC, the pump controller). Up to two values of
// the key separated by ';' into v: an empty field reads 0, one that is no
// finite number is missing. Returns how many fields were given (0 to 2).
int AO_read_pair(CONF_node *local, const char *key, double v[2]);
// An output's "chan": 0 or 1.
BOOL AO_channel(const char *text, int *ch);

// A channel count of an I/O client's section, which its fixed state tables
// must hold.
struct DIO_count_key {
    const char *key;
    int base, def, max;
};
// A count that is no number or lies outside 0..max is refused before
// anything is set up: a diagnostic and exit status 3.
void DIO_refuse_bad_counts(CONF_node *local, const DIO_count_key *keys, int n);
// The key's whole number (its default when absent or no number).
int DIO_count(CONF_node *local, const DIO_count_key &k);
