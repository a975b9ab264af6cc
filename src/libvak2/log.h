// Data log files: one series of text files per program, header lines that
// describe the station, the configuration and the columns of every record
// type, then one comma-separated line per record. Output goes through the
// file registry, so writing a record never blocks. The log control message
// handlers and the average control (bypass, contamination, flush windows,
// spin-up, cut points) are declared at the end.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "conf.h"
#include "consts.h"
#include "ll.h"
#include "net_ds/log.h"
#include "sfmt.h"
#include "vakmsg.h"

struct INST_link;

enum LOG_VAR_TYPE {
    LVT_AVG_SHIFTING = 0,
    LVT_AVG_SHIFTING_RUNNING = 1,
    LVT_AVG_FIXED = 2,
    LVT_AVG_SIMPLE = 3,
    LVT_DOUBLE = 4,
    LVT_MVC = 5,
    LVT_PTR = 6,
    LVT_BYTE = 7,
    LVT_WORD = 8,
    LVT_DWORD = 9,
    LVT_QWORD = 10,
    LVT_VA_DOUBLE = 11,
    LVT_VA_PTR = 12,
    LVT_VA_BYTE = 13,
    LVT_VA_WORD = 14,
    LVT_VA_DWORD = 15,
    LVT_VA_QWORD = 16,
    LVT_FUNCTION = 17,
    LVT_END = 18,
};

struct LOG_record_var_defn_s;
typedef struct LOG_record_var_defn_s LOG_record_var_defn;

// Writes the column's text into bf; FALSE: no value (missing-value text).
typedef BOOL (*LRD_map_func)(void *pd, LOG_record_var_defn *var, SFMT_buffer *bf);
// Called with n = 0, 1, ... until FALSE; each TRUE leaves one header line.
typedef BOOL (*LRD_hdr_func)(void *pdhdr, size_t n, LOG_record_var_defn *var, SFMT_buffer *bf);

// Header callback of a column measured at one wavelength: line 0 is
// "!var;<name>;Wavelength;0,<pdhdr>", pdhdr the wavelength text.
BOOL LOG_wavelength_header(void *pdhdr, size_t n, LOG_record_var_defn *var, SFMT_buffer *bf);

typedef struct LOG_map_defn_s {
    const char *name;
    const char *format;
    const char *defmvc;
    LOG_VAR_TYPE type;
    void *pd;
    LRD_map_func map;
    void *pdhdr;
    LRD_hdr_func gethdrs;
    const char *desc;
} LOG_map_defn;

struct LOG_record_var_defn_s {
    const LOG_map_defn *defn;
    char *format;
    char *mvc;
    char *hdrname;
    BOOL enabled;
};

typedef struct {
    LOG_record_var_defn *vars;
    size_t n_vars;
    size_t *cols;
    size_t n_cols;
    char code[32];
    char rectype[64];
} LOG_record_defn;

typedef struct {
    int fh;
    char basename[256];
    char filename[256];
    char stncode_u[32];
    char stncode_l[32];
    LL_TYPE headers;
    LL_TYPE records;
    NET_LOG_Info info;
    BOOL problem_switching;
    SFMT_buffer sbfr;
    // A series was opened with a file key; without one no file is ever
    // switched to.
    BOOL has_series;
    // The current file has its header block (a file opened while logging
    // was off gets it when logging turns on).
    BOOL has_headers;
    // Writing the current file failed and that has been reported; the
    // series opens its next file at a record, trying at most once every
    // retry_interval seconds ("Disk;LogRetryInterval", 60 s by default).
    BOOL stopped;
    FTIME last_reopen; // -1: none yet
    double retry_interval;
    // Where the stop and the resume are reported as monitor messages; may
    // be NULL.
    VAKMSG_link *lnk;
    // Records that a failed file could not take are kept, up to keep_max
    // of them, and go first into the next file (0: none are kept, as for
    // the data logs). kept holds the record lines not known to be on disk,
    // oldest first; keep_dropped counts those refused beyond the bound.
    size_t keep_max;
    LL_TYPE kept;
    size_t keep_dropped;
    size_t dropped_note;
    // Bytes given to the current file, and its size when it was opened;
    // whether it has been given a record.
    size_t stream_off;
    size_t base_size;
    BOOL has_records;
} LOG_file;

typedef void (*LOG_write_record)(LOG_file *f, FTIME rectime);

extern const char *const g_log_allfileheaders[4];

// Life cycle of a series.
BOOL LOG_init(LOG_file *f);
void LOG_define_record(LOG_file *f, const char *code, const char *lrd, const LOG_map_defn *lmd, CONF_node *local,
                       BOOL prefixnames);
void LOG_add_conf_headers(LOG_file *f, CONF_node *from);
// vap: extra header lines, ended by NULL. A NULL basename opens no file.
BOOL LOG_open_basename_va(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk,
                          va_list vap);
BOOL LOG_open_basename_n(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk,
                         ...) __attribute__((sentinel));
BOOL LOG_open_basename(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk);
// The file key is "fil;name" of local.
BOOL LOG_open_n(LOG_file *f, CONF_node *root, CONF_node *local, VAKMSG_link *lnk, ...) __attribute__((sentinel));
BOOL LOG_open(LOG_file *f, CONF_node *root, CONF_node *local, VAKMSG_link *lnk);

// Records: one extra argument per LVT_VA_* row of the table, in table order.
void LOG_write(LOG_file *f, INST_link *lnk, const char *code, FTIME rectime, ...);
void LOG_write_file(LOG_file *f, FILE *pf, const char *code, FTIME rectime, ...);
void LOG_write_fd(LOG_file *f, int fd, const char *code, FTIME rectime, ...);

// The next file is named by the current time; switchtime is not used.
BOOL LOG_switch(LOG_file *pf, time_t switchtime);
void LOG_flush(LOG_file *pf);
void LOG_close(LOG_file *f);
// Kept records dropped beyond keep_max, once those kept have gone into a
// new file; the count starts again from zero.
size_t LOG_take_dropped(LOG_file *f);

// A record line can show t: finite, and within its epoch column, an
// unsigned 32-bit count of seconds from 1970 (so its date agrees).
BOOL LOG_time_ok(FTIME t);

// dst: at least 256 bytes.
void LOG_filenamefortime(const char *basename, time_t ct, char *dst);
void LOG_post_state(VAKMSG_link *lnk, const NET_LOG_Info *info);

// ---------------------------------------------------------------- control

typedef struct {
    LOG_file *pf;
    LOG_write_record wr_mon;
    LOG_write_record wr_avg;
} LOG_message_proc_param;

typedef struct {
    BOOL contaminated;
    BOOL bypassed;
    FTIME flush_until; // -1: no flush window
    FTIME spinup_done; // -1: no spin-up wait
    int cp_val;
    WORD systemflags;  // flags of the average being written
    WORD persistflags; // flags collected during the current interval
    BOOL avg_on_contam;
    BOOL avg_on_bypass;
    BOOL ignore_flush;
} LOG_avg_control;

#define LOG_AVGFLAG_CONTAM_AUTO 0x0001u
#define LOG_AVGFLAG_CONTAM_OTHER 0x0002u
#define LOG_AVGFLAG_CONTAM_KIND2 0x0004u
#define LOG_AVGFLAG_CUTPOINT 0x0010u

// Registers the log handler of pf on lnk; at most one series a program.
void LOG_register_link(LOG_file *pf, VAKMSG_link *lnk, LOG_write_record wr_mon, LOG_write_record wr_avg);
// Runs the monitor and average writers that wait for the main loop's timed
// events: a program leaving its loop still writes the records its last
// messages asked for.
void LOG_write_pending_records();
// For a program that dispatches messages itself: the writers run at once.
void LOG_internal_message_proc(LOG_file *pf, VAKMSG_proc_msg *pm, VAKMSG_link *lnk, LOG_write_record wr_mon,
                               LOG_write_record wr_avg);

BOOL LOG_avg_control_init(LOG_avg_control *lac, CONF_node *root, CONF_node *local);
BOOL LOG_avg_control_init_at(LOG_avg_control *lac, CONF_node *root, CONF_node *local, FTIME now);
// lac must outlive the link.
void LOG_avg_register_link(LOG_avg_control *lac, VAKMSG_link *lnk);
// The average handler itself, for programs and tests that feed it.
void LOG_avg_message_proc(LOG_avg_control *lac, const VAKMSG_proc_msg *pm);
BOOL LOG_avg_averaging(LOG_avg_control *lac);
BOOL LOG_avg_averaging_at(LOG_avg_control *lac, FTIME now);
WORD LOG_avg_effective_flags(LOG_avg_control *lac);
void LOG_avg_control_delete(LOG_avg_control *lac);
