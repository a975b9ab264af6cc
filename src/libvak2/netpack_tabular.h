// Tabular text form of structures: column names, one row of values and the
// reading back of a row, from the structure descriptions alone. Rows are
// the line protocol of the control daemon's external programs, so the
// column names and value texts are fixed. Writing goes through the file
// registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "consts.h"
#include "netdesc.h"

enum NETPACK_ds_iterator_types {
    NETPACK_ITERATOR_LONG = 0,
    NETPACK_ITERATOR_DOUBLE = 1,
    NETPACK_ITERATOR_STRING = 2,
    NETPACK_ITERATOR_BIN = 3,
};

typedef void (*NETPACK_ds_iterator_cb)(const char *name, NETPACK_ds_iterator_types type, const void *value,
                                       size_t size, void *param);

// Column names of one structure, without line end.
void NETPACK_print_tabular_header_vakfile(const NETDSD_entry *ds_desc, int print_file, const char *field_prefix);
void NETPACK_print_tabular_header_vakfile_int(const NETDSD_entry *ds_desc, const NETDSD_entry *list, uint32_t count,
                                              int print_file, const char *field_prefix);

// One row of values, without line end (a structure without valid
// description is written as hexadecimal bytes and a line end).
void NETPACK_print_ds_tabular_raw_vakfile(const void *pds, const char *name, size_t size, int print_file);
void NETPACK_print_ds_tabular_raw_vakfile_int(const NETDSD_entry *list, uint32_t count, const void *pds,
                                              const char *name, size_t size, int print_file);

// Fills the structure from a row; returns the number of columns consumed.
// Fields without a column keep what they held.
unsigned NETPACK_read_ds_tabular_raw(void *pds, const char *name, size_t size, const char *row);
unsigned NETPACK_read_ds_tabular_raw_int(const NETDSD_entry *list, uint32_t count, void *pds, const char *name,
                                         size_t size, const char *row);

// Calls cb once per leaf value, named as the header names its column.
void NETPACK_iterate_ds_raw(const void *pds, const char *name, size_t size, NETPACK_ds_iterator_cb cb, void *param,
                            const char *field_prefix);
void NETPACK_iterate_ds_raw_int(const NETDSD_entry *list, uint32_t count, const void *pds, const char *name,
                                size_t size, NETPACK_ds_iterator_cb cb, void *param, const char *field_prefix);
