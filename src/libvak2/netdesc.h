// Description records of the payload structures. The tables themselves are
// generated from net_ds/ at build time (generated/ds_desc.h).
#pragma once

#include <cstdint>

enum NETDSD_field_type : uint32_t {
    NETDSD_FT_BOOL = 0,
    NETDSD_FT_CHAR,
    NETDSD_FT_BYTE,
    NETDSD_FT_SHORT,
    NETDSD_FT_USHORT,
    NETDSD_FT_INT,
    NETDSD_FT_UINT,
    NETDSD_FT_LONG,
    NETDSD_FT_ULONG,
    NETDSD_FT_SIZET,
    NETDSD_FT_TIME,
    NETDSD_FT_FTIME,
    NETDSD_FT_DOUBLE,
    NETDSD_FT_FLOAT,
    NETDSD_FT_A_BOOL,
    NETDSD_FT_A_CHAR,
    NETDSD_FT_A_BYTE,
    NETDSD_FT_A_SHORT,
    NETDSD_FT_A_USHORT,
    NETDSD_FT_A_INT,
    NETDSD_FT_A_UINT,
    NETDSD_FT_A_LONG,
    NETDSD_FT_A_ULONG,
    NETDSD_FT_A_SIZET,
    NETDSD_FT_A_TIME,
    NETDSD_FT_A_FTIME,
    NETDSD_FT_A_DOUBLE,
    NETDSD_FT_A_FLOAT,
    NETDSD_FT_STRING,
    NETDSD_FT_BIN,
};

// Number of field types; a type number at or above it is never valid.
#define NETDSD_FT_COUNT 30u
// Distance between a scalar type and its array form.
#define NETDSD_FT_ARRAY_OFFSET 14u

struct NETDSD_field {
    NETDSD_field_type ft;
    const char *name;
    uint32_t offset;
    uint32_t count;
    const char *comment;
    uint32_t size;
    const char *type_name;
};

struct NETDSD_entry {
    const NETDSD_field *fields;
    uint32_t count_fields;
    const char *name;
    uint32_t total_size;
};
