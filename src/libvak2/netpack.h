// Message catalogue look-ups, self-describing structure packages, the
// message envelope and structure dumps. Each operation has a program form
// (over the exported copy of the tables) and a `_lib` form (over the
// library's own copy); the `_int` forms take the description list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "consts.h"
#include "netdesc.h"
#include "generated/ds_desc.h"
#include "generated/msg_list.h"
#include "generated/net_ds_desc.h"
#include "generated/net_msg_desc.h"

// Per field type: wire size of one element, whether a count travels, and
// the type word of the dumps.
extern const uint32_t g_netpack_field_sizes[NETDSD_FT_COUNT];
extern const BOOL g_netpack_field_send_count[NETDSD_FT_COUNT];
extern const char *const g_netpack_field_names[NETDSD_FT_COUNT];

// Look-ups; null when absent.
const NETMSG_entry *NETPACK_find_msg_by_type(NETMSG_type type);
const NETMSG_entry *NETPACK_find_msg_by_name(const char *name);
const NETDSD_entry *NETPACK_find_ds(const char *name);
const NETMSG_entry *NETPACK_find_msg_by_type_lib(NETMSG_type type);
const NETMSG_entry *NETPACK_find_msg_by_name_lib(const char *name);
const NETDSD_entry *NETPACK_find_ds_lib(const char *name);
const NETDSD_field *NETPACK_find_field(const char *name, const NETDSD_entry *ds);
// The program's copy of the catalogue describes every message and structure
// as the library's own does, so unpacking with either gives the same.
BOOL NETPACK_catalogues_agree(void);

const NETMSG_entry *NETPACK_find_msg_by_type_int(const NETMSG_entry *list, uint32_t count, NETMSG_type type);
const NETMSG_entry *NETPACK_find_msg_by_name_int(const NETMSG_entry *list, uint32_t count, const char *name);
const NETDSD_entry *NETPACK_find_ds_int(const NETDSD_entry *list, uint32_t count, const char *name);

// Packing: a newly allocated package (free() it), its length through len.
void *NETPACK_package_ds(const void *ds, const char *name, size_t size, size_t *len);
void *NETPACK_package_ds_lib(const void *ds, const char *name, size_t size, size_t *len);
void *NETPACK_package_ds_int(const NETDSD_entry *list, uint32_t count, const void *ds, const char *name, size_t size,
                             size_t *len);

// Unpacking: fills dest, returns the package bytes consumed, 0 on failure.
size_t NETPACK_unpack_ds(const void *pkg, size_t len, void *dest, size_t size, const char *name);
size_t NETPACK_unpack_ds_lib(const void *pkg, size_t len, void *dest, size_t size, const char *name);
size_t NETPACK_unpack_ds_int(const NETDSD_entry *list, uint32_t count, const void *pkg, size_t len, void *dest,
                             size_t size, const char *name);

// Missing-value fill.
void NETPACK_fill_mvc(void *ds, const char *name, size_t size);
void NETPACK_fill_mvc_lib(void *ds, const char *name, size_t size);
void NETPACK_fill_mvc_int(const NETDSD_entry *list, uint32_t count, void *ds, const char *name, size_t size);

// A message in flight. It owns its three names and its payload.
struct NETPACK_message {
    NETMSG_type type;
    DWORD flags;
    char *dest_name;
    char *src_name;
    void *pds;
    uint32_t sz_ds;
    char *ds_name;
};

// Envelope: a newly allocated byte form (free() it), or null with len 0.
void *NETPACK_package_message(const NETPACK_message *msg, size_t *len);
void *NETPACK_package_message_lib(const NETPACK_message *msg, size_t *len);
// TRUE: msg holds a message the caller releases with NETPACK_msg_free.
BOOL NETPACK_unpack_message(const void *data, size_t len, NETPACK_message *msg);
BOOL NETPACK_unpack_message_lib(const void *data, size_t len, NETPACK_message *msg);

// A received envelope with its payload package left undecoded: msg holds
// the names (pds null); pkg points into the received bytes, valid as long
// as they are. A router passes the package on as it came.
struct NETPACK_received {
    NETPACK_message msg;
    const void *pkg;
    size_t pkg_len;
};
// Refuses exactly what NETPACK_unpack_message refuses, with its reports.
BOOL NETPACK_receive_message(const void *data, size_t len, NETPACK_received *rx);
// Fills rx->msg's payload as NETPACK_unpack_message would have.
BOOL NETPACK_decode_received(NETPACK_received *rx);
// The envelope of msg around a package made elsewhere (null, 0: none).
void *NETPACK_package_message_with(const NETPACK_message *msg, const void *pkg, size_t pkg_len, size_t *len);
// A described package of the named structure that unpacking reads to its
// end without a report of damage: every length and count fits, and every
// nested element it would read names its field's structure (the program's
// descriptions). Walks the bytes only, nothing is filled or reported.
BOOL NETPACK_package_sound(const void *pkg, size_t len, const char *name);

void NETPACK_msg_free(NETPACK_message *msg);
void NETPACK_msg_copy(const NETPACK_message *src, NETPACK_message *dest);
void NETPACK_msg_copy_from_parameters_int(NETPACK_message *dest, NETMSG_type type, DWORD flags,
                                          const char *dest_name, const char *src_name, const void *pds,
                                          size_t sz_ds, const char *ds_name);

// Dumps, one line per field.
void NETPACK_print_ds_raw(const void *ds, const char *name, size_t size, FILE *out, const char *prefix);
void NETPACK_print_ds_raw_lib(const void *ds, const char *name, size_t size, FILE *out, const char *prefix);
void NETPACK_print_ds(const void *pkg, size_t len, FILE *out, const char *prefix);
void NETPACK_print_ds_lib(const void *pkg, size_t len, FILE *out, const char *prefix);
