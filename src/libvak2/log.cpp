// Data log series: record definitions, header set, record lines, files.
#include "log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "avg.h"
#include "diag.h"
#include "inst.h"
#include "log_int.h"
#include "revision.h"
#include "util.h"
#include "vakfile.h"

const char *const g_log_allfileheaders[4] = {
    "!fil;version,vak2",
    "!var;STN;FieldDesc,Station ID code",
    "!var;EPOCH;FieldDesc,Epoch time: seconds from Jan 1 1970",
    "!var;DateTime;FieldDesc,Date String (YYYY-MM-DDThh:mm:ssZ)",
};

namespace {

const size_t MAX_BASENAME = 238;

BOOL is_double_source(LOG_VAR_TYPE t)
{
    return (t >= LVT_AVG_SHIFTING && t <= LVT_MVC) || t == LVT_VA_DOUBLE;
}

char *dup_text(const char *s, const char *what)
{
    char *d = (char *)malloc(strlen(s) + 1);
    if (d == NULL) {
        VAK_ASSERT_FAILED_ERRNO(what);
        return NULL;
    }
    strcpy(d, s);
    return d;
}

// ------------------------------------------------------------ header set

void header_add(LOG_file *f, const char *line)
{
    if (line == NULL || line[0] == '\0')
        return;
    LL_NODE *nd = f->headers.head;
    for (; nd != NULL; nd = nd->next) {
        int c = UTIL_strcasecmp((const char *)nd->data, line);
        if (c == 0)
            return;
        if (c > 0)
            break;
    }
    if (nd == NULL)
        LL_insert_tail(&f->headers, line, strlen(line) + 1);
    else
        LL_insert_before(&f->headers, nd, line, strlen(line) + 1);
}

void header_addf(LOG_file *f, SFMT_buffer *bf, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void header_addf(LOG_file *f, SFMT_buffer *bf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    SMFT_vprintf(bf, fmt, ap);
    va_end(ap);
    header_add(f, SFMT_get_buffer(bf));
}

// ------------------------------------------------------------- values

// One column's value, served to the extended formatter in whatever form
// its format asks for, so that a format from the configuration that does
// not fit the variable's type prints something harmless instead of
// reading an argument that was never passed.
struct ColumnValue {
    enum Kind { DBL, PTR, INT } kind;
    double d;
    const void *p;
    int64_t i;
};

void *cv_ptr(void *param)
{
    const ColumnValue *v = (const ColumnValue *)param;
    if (v->kind == ColumnValue::PTR && v->p != NULL)
        return const_cast<void *>(v->p);
    return const_cast<char *>("");
}

double cv_dbl(void *param)
{
    const ColumnValue *v = (const ColumnValue *)param;
    if (v->kind == ColumnValue::DBL)
        return v->d;
    if (v->kind == ColumnValue::INT)
        return (double)v->i;
    return MVC;
}

int cv_int(void *param)
{
    const ColumnValue *v = (const ColumnValue *)param;
    if (v->kind == ColumnValue::INT)
        return (int)v->i;
    if (v->kind == ColumnValue::DBL && v->d == v->d && v->d > -2147483648.0 && v->d < 2147483648.0)
        return (int)v->d;
    return 0;
}

int64_t cv_ll(void *param)
{
    const ColumnValue *v = (const ColumnValue *)param;
    if (v->kind == ColumnValue::INT)
        return v->i;
    if (v->kind == ColumnValue::DBL && v->d == v->d && v->d > -9.2e18 && v->d < 9.2e18)
        return (int64_t)v->d;
    return 0;
}

const SFMT_altprintf_cbs g_column_cbs = {cv_ptr, cv_dbl, cv_int, cv_ll};

void format_value(SFMT_buffer *bf, const char *format, ColumnValue *v)
{
    if (format == NULL) {
        SFMT_copystr(bf, "");
        return;
    }
    SFMT_cbaltprintf(bf, format, &g_column_cbs, v);
}

double double_source(const LOG_map_defn *m)
{
    if (m->pd == NULL && m->type != LVT_MVC)
        return MVC;
    switch (m->type) {
    case LVT_AVG_SHIFTING:
        return AVG_shift_avg((const AVG_shifting *)m->pd);
    case LVT_AVG_SHIFTING_RUNNING:
        return AVG_shift_running_avg((const AVG_shifting *)m->pd);
    case LVT_AVG_FIXED:
        return AVG_fixed_avg((const AVG_fixed *)m->pd);
    case LVT_AVG_SIMPLE:
        return AVG_simple_avg((const AVG_simple *)m->pd);
    case LVT_DOUBLE:
        return *(const double *)m->pd;
    default:
        return MVC;
    }
}

// Takes the variable's value (its extra argument for LVT_VA_* rows) and
// writes its text into bf. Returns FALSE for a type outside the table.
BOOL column_text(LOG_record_var_defn *var, va_list *ap, SFMT_buffer *bf)
{
    const LOG_map_defn *m = var->defn;
    ColumnValue v = {ColumnValue::INT, 0.0, NULL, 0};
    switch (m->type) {
    case LVT_AVG_SHIFTING:
    case LVT_AVG_SHIFTING_RUNNING:
    case LVT_AVG_FIXED:
    case LVT_AVG_SIMPLE:
    case LVT_DOUBLE:
    case LVT_MVC:
        v.kind = ColumnValue::DBL;
        v.d = double_source(m);
        break;
    case LVT_VA_DOUBLE:
        v.kind = ColumnValue::DBL;
        v.d = va_arg(*ap, double);
        break;
    case LVT_PTR:
        v.kind = ColumnValue::PTR;
        v.p = m->pd ? *(void *const *)m->pd : NULL;
        break;
    case LVT_VA_PTR:
        v.kind = ColumnValue::PTR;
        v.p = va_arg(*ap, void *);
        break;
    case LVT_BYTE:
        v.i = m->pd ? *(const BYTE *)m->pd : 0;
        break;
    case LVT_WORD:
        v.i = m->pd ? *(const WORD *)m->pd : 0;
        break;
    case LVT_DWORD:
        v.i = m->pd ? *(const DWORD *)m->pd : 0;
        break;
    case LVT_QWORD:
        v.i = m->pd ? (int64_t) * (const uint64_t *)m->pd : 0;
        break;
    case LVT_VA_BYTE:
        v.i = (BYTE)va_arg(*ap, int);
        break;
    case LVT_VA_WORD:
        v.i = (WORD)va_arg(*ap, int);
        break;
    case LVT_VA_DWORD:
        v.i = va_arg(*ap, DWORD);
        break;
    case LVT_VA_QWORD:
        v.i = (int64_t)va_arg(*ap, uint64_t);
        break;
    case LVT_FUNCTION:
        SFMT_copystr(bf, "");
        if (!var->enabled)
            return TRUE;
        if (m->map == NULL || !m->map(m->pd, var, bf))
            SFMT_copystr(bf, var->mvc ? var->mvc : "");
        return TRUE;
    default:
        SFMT_copystr(bf, "");
        return FALSE;
    }
    if (!var->enabled) {
        SFMT_copystr(bf, "");
        return TRUE;
    }
    if (v.kind == ColumnValue::DBL && v.d == MVC && var->mvc != NULL)
        SFMT_copystr(bf, var->mvc);
    else
        format_value(bf, var->format, &v);
    return TRUE;
}

// Text from other programs (monitor messages) must not break the one
// record a line rule.
void blank_line_breaks(SFMT_buffer *bf)
{
    if (bf->buffer == NULL)
        return;
    for (char *p = bf->buffer; *p; p++) {
        if (*p == '\r' || *p == '\n')
            *p = ' ';
    }
}

const LOG_record_defn *find_record(LOG_file *f, const char *code)
{
    for (LL_NODE *nd = f->records.head; nd != NULL; nd = nd->next) {
        const LOG_record_defn *rd = (const LOG_record_defn *)nd->data;
        if (strcmp(rd->code, code) == 0)
            return rd;
    }
    return NULL;
}

// ------------------------------------------------------- record definition

BOOL truth_or_default(const char *s, BOOL dflt)
{
    return s == NULL ? dflt : LOG_int_truth(s);
}

void free_record(LOG_record_defn *rd)
{
    if (rd->vars != NULL) {
        for (size_t i = 0; i < rd->n_vars; i++) {
            free(rd->vars[i].format);
            free(rd->vars[i].mvc);
            free(rd->vars[i].hdrname);
        }
    }
    free(rd->vars);
    free(rd->cols);
    rd->vars = NULL;
    rd->cols = NULL;
    rd->n_vars = rd->n_cols = 0;
}

BOOL setup_var(LOG_record_var_defn *var, const LOG_map_defn *row, const char *filekey, BOOL prefixnames,
               CONF_node *local, size_t index, const char *code)
{
    var->defn = row;
    var->format = var->mvc = var->hdrname = NULL;
    var->enabled = TRUE;
    if (row->name == NULL) {
        VAK_NOTE("Un-named variable at index %zd in defintion of %s", index, code);
        return TRUE;
    }
    size_t n = strlen(row->name) + 1;
    BOOL prefixed = filekey != NULL && (prefixnames || strchr(row->name, '_') == NULL);
    if (prefixed)
        n += 1 + strlen(filekey);
    var->hdrname = (char *)malloc(n);
    if (var->hdrname == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(var->hdrname = (char *)malloc(strlen(lmd[i].name)+1)) != NULL");
        return FALSE;
    }
    if (prefixed)
        snprintf(var->hdrname, n, "%s_%s", row->name, filekey);
    else
        snprintf(var->hdrname, n, "%s", row->name);

    CONF_node *vnode = CONF_lookup_tree_va(local, "var", var->hdrname, (const char *)NULL);
    var->enabled = truth_or_default(vnode ? CONF_lookup(vnode, "enable") : NULL, TRUE);

    const char *lookup = vnode ? CONF_lookup(vnode, "format") : NULL;
    if (lookup == NULL)
        lookup = row->format;
    if (lookup != NULL &&
        (var->format = dup_text(lookup, "(var->format = (char *)malloc(strlen(lookup)+1)) != NULL")) == NULL)
        return FALSE;

    lookup = vnode ? CONF_lookup(vnode, "mvc") : NULL;
    if (lookup == NULL)
        lookup = row->defmvc;
    SFMT_buffer tmp;
    SFMT_init_buffer(&tmp);
    if (lookup == NULL && var->format != NULL && (is_double_source(row->type) || row->type == LVT_FUNCTION)) {
        ColumnValue v = {ColumnValue::DBL, MVC, NULL, 0};
        format_value(&tmp, var->format, &v);
        if (SFMT_get_buffer(&tmp)[0] != '\0')
            lookup = SFMT_get_buffer(&tmp);
    }
    if (lookup != NULL &&
        (var->mvc = dup_text(lookup, "(var->mvc = (char *)malloc(strlen(lookup)+1)) != NULL")) == NULL) {
        SFMT_destroy_buffer(&tmp);
        return FALSE;
    }
    SFMT_destroy_buffer(&tmp);
    return TRUE;
}

// Column list: "*", empty, or names split at runs of ';', blank, tab and
// line feed. Fills rd->cols; FALSE on an allocation failure.
BOOL build_columns(LOG_record_defn *rd, const char *list)
{
    const char *const toks = "; \t\n";
    char field[64];
    size_t n_fields = 0;
    BOOL all = strcmp(list, "*") == 0;
    if (all)
        n_fields = rd->n_vars;
    else if (list[0] != '\0') // the splitter finds one empty field in ""
        while (UTIL_stringfield_consec(list, toks, (int)n_fields, field, sizeof field))
            n_fields++;
    rd->n_cols = 0;
    if (n_fields == 0)
        return TRUE;
    rd->cols = (size_t *)malloc(sizeof(size_t) * n_fields);
    if (rd->cols == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(rd.cols = (size_t *)malloc(sizeof(size_t) * n_cols)) != NULL");
        return FALSE;
    }
    if (all) {
        for (size_t i = 0; i < rd->n_vars; i++) {
            if (rd->vars[i].enabled && rd->vars[i].hdrname != NULL)
                rd->cols[rd->n_cols++] = i;
        }
        return TRUE;
    }
    for (size_t k = 0; k < n_fields; k++) {
        UTIL_stringfield_consec(list, toks, (int)k, field, sizeof field);
        size_t i = 0;
        for (; i < rd->n_vars; i++) {
            const LOG_record_var_defn *v = &rd->vars[i];
            if ((v->hdrname && strcmp(v->hdrname, field) == 0) ||
                (v->defn->name && strcmp(v->defn->name, field) == 0))
                break;
        }
        if (i == rd->n_vars) {
            VAK_NOTE("Record defintion for %s referencing an undefined variable %s", rd->code, field);
            continue;
        }
        if (rd->vars[i].enabled)
            rd->cols[rd->n_cols++] = i;
    }
    return TRUE;
}

void add_record_headers(LOG_file *f, LOG_record_defn *rd)
{
    SFMT_buffer bf, line;
    SFMT_init_buffer(&bf);
    SFMT_init_buffer(&line);
    const char *r = rd->rectype;

    SFMT_printf(&bf, "!row;colhdr;%s,%s;STN;EPOCH;DateTime", r, r);
    for (size_t c = 0; c < rd->n_cols; c++)
        SFMT_printfcat(&bf, ";%s", rd->vars[rd->cols[c]].hdrname);
    header_add(f, SFMT_get_buffer(&bf));

    SFMT_printf(&bf, "!row;mvc;%s,%s;ZZZ;0;9999-99-99T99:99:99Z", r, r);
    for (size_t c = 0; c < rd->n_cols; c++) {
        const char *mvc = rd->vars[rd->cols[c]].mvc;
        SFMT_printfcat(&bf, ";%s", mvc ? mvc : "");
    }
    header_add(f, SFMT_get_buffer(&bf));

    SFMT_printf(&bf, "!row;varfmt;%s,%s;%%s;%%u;%%04d-%%02d-%%02dT%%02d:%%02d:%%02dZ", r, r);
    for (size_t c = 0; c < rd->n_cols; c++) {
        const char *fmt = rd->vars[rd->cols[c]].format;
        SFMT_printfcat(&bf, ";%s", fmt ? fmt : "");
    }
    header_add(f, SFMT_get_buffer(&bf));

    for (size_t c = 0; c < rd->n_cols; c++) {
        LOG_record_var_defn *v = &rd->vars[rd->cols[c]];
        if (v->defn->desc != NULL)
            header_addf(f, &bf, "!var;%s;FieldDesc,%s", v->hdrname, v->defn->desc);
    }
    for (size_t c = 0; c < rd->n_cols; c++) {
        LOG_record_var_defn *v = &rd->vars[rd->cols[c]];
        if (v->defn->gethdrs == NULL)
            continue;
        for (size_t n = 0;; n++) {
            SFMT_copystr(&line, "");
            if (!v->defn->gethdrs(v->defn->pdhdr, n, v, &line))
                break;
            blank_line_breaks(&line);
            header_add(f, SFMT_get_buffer(&line));
        }
    }
    SFMT_destroy_buffer(&bf);
    SFMT_destroy_buffer(&line);
}

// ------------------------------------------------------------ record lines

// Builds the record line (with its line feed) into f->sbfr; FALSE when
// there is nothing to write.
BOOL build_line(LOG_file *f, const char *code, FTIME rectime, va_list *ap)
{
    const LOG_record_defn *rd = code ? find_record(f, code) : NULL;
    if (rd == NULL || rd->n_cols == 0)
        return FALSE;
    if (!LOG_time_ok(rectime)) {
        VAK_NOTE("Record %s with an unusable time dropped", rd->rectype);
        return FALSE;
    }
    SFMT_buffer *components = (SFMT_buffer *)malloc(sizeof(SFMT_buffer) * rd->n_vars);
    if (components == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(components = (SFMT_buffer *)malloc(sizeof(SFMT_buffer) * rec->n_vars)) != NULL");
        return FALSE;
    }
    for (size_t i = 0; i < rd->n_vars; i++) {
        SFMT_init_buffer(&components[i]);
        if (!column_text(&rd->vars[i], ap, &components[i]))
            VAK_NOTE("Unrecognized field type in record %s (%d) at index %zd", rd->code, (int)rd->vars[i].defn->type,
                     i);
        blank_line_breaks(&components[i]);
    }
    time_t t = (time_t)rectime;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    gmtime_r(&t, &tm);
    SFMT_printf(&f->sbfr, "%s,%s,%u,%04d-%02d-%02dT%02d:%02d:%02dZ", rd->rectype, f->stncode_u, (unsigned)t,
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (size_t c = 0; c < rd->n_cols; c++) {
        SFMT_appendstr(&f->sbfr, ",");
        SFMT_append(&f->sbfr, &components[rd->cols[c]]);
    }
    SFMT_appendstr(&f->sbfr, "\n");
    for (size_t i = 0; i < rd->n_vars; i++)
        SFMT_destroy_buffer(&components[i]);
    free(components);
    return TRUE;
}

// ------------------------------------------------------------------ files

// A record that comes a little early after the last retry (records are
// due every interval, at moments that vary by a second or so) retries all
// the same, so that a series writes again at its first record once there
// is room.
const double RETRY_TOLERANCE = 5.0;
// Later names tried when the file for the opening time cannot be taken.
const int FRESH_NAMES = 60;

const char *file_part(const char *path)
{
    const char *name = strrchr(path, '/');
    return name ? name + 1 : path;
}

// The header block of the file at path, as it goes to the registry.
void header_block(const LOG_file *f, const char *path, SFMT_buffer *bf)
{
    // The first line, with its line feed, is at most 254 characters.
    SFMT_copystr(bf, "!fil;FileName,");
    SFMT_appendstrn(bf, file_part(path), 254 - 1 - strlen("!fil;FileName,"));
    SFMT_appendstr(bf, "\n");
    for (LL_NODE *nd = f->headers.head; nd != NULL; nd = nd->next) {
        SFMT_appendstr(bf, (const char *)nd->data);
        SFMT_appendstr(bf, "\n");
    }
}

void give(LOG_file *f, const char *text, size_t n)
{
    VAKFILE_write(f->fh, text, n);
    f->stream_off += n;
}

void write_headers(LOG_file *f)
{
    if (!f->info.enabled || f->fh == -1 || f->has_headers)
        return;
    f->has_headers = TRUE;
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    header_block(f, f->filename, &bf);
    const char *text = SFMT_get_buffer(&bf);
    give(f, text, strlen(text));
    SFMT_destroy_buffer(&bf);
}

int open_log_file(const char *path)
{
    return VAKFILE_open(path, VAKFILE_WRITE, O_APPEND);
}

void station_codes(LOG_file *f, CONF_node *root)
{
    const char *id = root ? CONF_lookup(root, "Disk;StationID") : NULL;
    if (id == NULL || id[0] == '\0')
        id = "nil";
    UTIL_strncpynt(f->stncode_l, id, sizeof f->stncode_l);
    UTIL_strncpynt(f->stncode_u, id, sizeof f->stncode_u);
    for (char *p = f->stncode_l; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    for (char *p = f->stncode_u; *p; p++)
        *p = (char)toupper((unsigned char)*p);
}

BOOL log_directory(LOG_file *f, CONF_node *root, char *out, size_t sz_out)
{
    const char *dir = root ? CONF_lookup(root, "Disk;LogDir") : NULL;
    if (dir != NULL && dir[0] != '\0') {
        if (dir[0] == '/') {
            UTIL_strncpynt(out, dir, sz_out);
            return strlen(dir) < sz_out;
        }
        return UTIL_make_relative(dir, out, sz_out);
    }
    const char *db = getenv("DB");
    if (db == NULL || db[0] == '\0')
        db = "/ovt/db";
    int n = snprintf(out, sz_out, "%s/stn/%s/log", db, f->stncode_l);
    return n >= 0 && (size_t)n < sz_out;
}

// What an existing file of the series can take: a new or empty file gets
// the header block; one that begins with this series' block takes records
// after it (its cut last line ended first); any other is left alone.
enum FileState { FS_NEW, FS_HEADED, FS_HEADED_CUT, FS_FOREIGN };

FileState file_state(const LOG_file *f, const char *path, size_t *size)
{
    *size = 0;
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size == 0)
        return FS_NEW;
    *size = (size_t)st.st_size;
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    header_block(f, path, &bf);
    const char *block = SFMT_get_buffer(&bf);
    size_t n = strlen(block);
    FileState r = FS_FOREIGN;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && *size >= n) {
        char *head = (char *)malloc(n + 1);
        char last = '\0';
        if (head != NULL && pread(fd, head, n, 0) == (ssize_t)n && memcmp(head, block, n) == 0 &&
            pread(fd, &last, 1, (off_t)*size - 1) == 1)
            r = last == '\n' ? FS_HEADED : FS_HEADED_CUT;
        free(head);
    }
    if (fd >= 0)
        close(fd);
    SFMT_destroy_buffer(&bf);
    return r;
}

struct Opened {
    int fh;
    char name[256];
    size_t size;
    FileState state;
};

// Opens the file of the series for time t, or when that holds what this
// series must not append to, the first later name that can be taken;
// never the current file. o->name: the name taken, or the one that failed.
BOOL open_series_file(const LOG_file *f, time_t t, Opened *o)
{
    for (int k = 0; k < FRESH_NAMES; k++) {
        LOG_filenamefortime(f->basename, t + k, o->name);
        if (f->fh != -1 && strcmp(o->name, f->filename) == 0)
            continue;
        o->state = file_state(f, o->name, &o->size);
        if (o->state == FS_FOREIGN)
            continue;
        o->fh = open_log_file(o->name);
        return o->fh != -1;
    }
    LOG_filenamefortime(f->basename, t, o->name);
    errno = EEXIST;
    return FALSE;
}

// The opened file becomes the series' current one.
void commit_file(LOG_file *f, const Opened *o)
{
    f->fh = o->fh;
    UTIL_strncpynt(f->filename, o->name, sizeof f->filename);
    f->base_size = o->size;
    f->stream_off = 0;
    f->has_records = FALSE;
    f->has_headers = o->state != FS_NEW;
    f->problem_switching = FALSE;
    // No record may join a cut line.
    if (o->state == FS_HEADED_CUT)
        give(f, "\n", 1);
}

// A file name of the series: its key, '_' and the time of a file name.
BOOL series_file_name(const char *name, const char *key)
{
    size_t k = strlen(key);
    if (strncmp(name, key, k) != 0 || name[k] != '_')
        return FALSE;
    const char *p = name + k + 1;
    for (int i = 0; i < 15; i++) {
        if (i == 8 ? p[i] != 'T' : !isdigit((unsigned char)p[i]))
            return FALSE;
    }
    return p[15] == 'Z' && p[16] == '\0';
}

BOOL empty_file(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Files of the series that never took a byte, left by an instance that
// could not remove them (killed on a full disk).
void remove_empty_files(const LOG_file *f)
{
    const char *key = file_part(f->basename);
    std::string dir(f->basename, (size_t)(key - f->basename));
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == NULL)
        return;
    while (struct dirent *e = readdir(d)) {
        if (!series_file_name(e->d_name, key))
            continue;
        std::string path = dir + e->d_name;
        if (empty_file(path.c_str()))
            unlink(path.c_str());
    }
    closedir(d);
}

size_t *kept_end(LL_NODE *nd)
{
    return (size_t *)nd->data;
}

const char *kept_text(LL_NODE *nd)
{
    return (const char *)nd->data + sizeof(size_t);
}

// end: the current file's byte count once the line is in it; SIZE_MAX for
// a line it has not been given.
void keep_line(LOG_file *f, const char *line, size_t end)
{
    size_t n = strlen(line);
    char *rec = (char *)malloc(sizeof end + n + 1);
    if (rec == NULL) {
        f->keep_dropped++;
        return;
    }
    memcpy(rec, &end, sizeof end);
    memcpy(rec + sizeof end, line, n + 1);
    LL_insert_tail(&f->kept, rec, sizeof end + n + 1);
    free(rec);
}

// Forgets the kept lines that are wholly on disk in the current file.
void prune_kept(LOG_file *f)
{
    struct stat st;
    if (f->kept.head == NULL || f->fh == -1 || fstat(f->fh, &st) != 0)
        return;
    size_t taken = (size_t)st.st_size > f->base_size ? (size_t)st.st_size - f->base_size : 0;
    while (f->kept.head != NULL && *kept_end(f->kept.head) <= taken)
        LL_delete_head(&f->kept);
}

// The series leaves its current file; one that never took a byte is
// removed, so that a full disk leaves no empty names behind.
void leave_file(LOG_file *f)
{
    if (f->fh == -1)
        return;
    if (f->keep_max > 0) {
        VAKFILE_flush(f->fh);
        prune_kept(f);
    }
    // The registry writes out what is pending for the descriptor, or drops
    // it when that descriptor had failed.
    VAKFILE_close(f->fh);
    f->fh = -1;
    if (empty_file(f->filename))
        unlink(f->filename);
}

// Opens the next file of the series (for time t) as its current one, with
// its header block and then the records kept from the file before.
BOOL take_file(LOG_file *f, time_t t, char *tried)
{
    Opened o;
    BOOL ok = open_series_file(f, t, &o);
    if (tried != NULL)
        UTIL_strncpynt(tried, o.name, sizeof o.name);
    if (!ok)
        return FALSE;
    // The old number stays taken until here, so nothing meant for it
    // reaches another file.
    leave_file(f);
    commit_file(f, &o);
    write_headers(f);
    if (f->has_headers) {
        for (LL_NODE *nd = f->kept.head; nd != NULL; nd = nd->next) {
            give(f, kept_text(nd), strlen(kept_text(nd)));
            *kept_end(nd) = f->stream_off;
            f->has_records = TRUE;
        }
        f->dropped_note += f->keep_dropped;
        f->keep_dropped = 0;
    }
    return TRUE;
}

// On standard error, and to the operator: the launcher keeps no standard
// error of a running program.
void report(LOG_file *f, const char *text)
{
    VAK_NOTE("%s", text);
    if (f->lnk != NULL)
        VAKMSG_writemonitor(f->lnk, 1, (FTIME)(time_t)UTIL_ftime(), "%s", text);
}

// Reports the stop of the series' writing and its resume; TRUE while the
// current file is failed.
BOOL watch_writing(LOG_file *f)
{
    char text[320];
    if (VAKFILE_failed(f->fh)) {
        if (!f->stopped) {
            snprintf(text, sizeof text, "Log file %s failed, records lost until a new file opens",
                     file_part(f->filename));
            report(f, text);
        }
        f->stopped = TRUE;
        prune_kept(f);
        return TRUE;
    }
    // Written again once the new file holds a record and all it was given.
    struct stat st;
    if (f->stopped && f->has_records && VAKFILE_pending(f->fh) == 0 && fstat(f->fh, &st) == 0 &&
        st.st_size > 0) {
        snprintf(text, sizeof text, "Log records written again, to %s", file_part(f->filename));
        report(f, text);
        f->stopped = FALSE;
    }
    return FALSE;
}

// A failed file takes nothing more: the series goes on in its next file,
// opened at a record, and while that fails too at most about once every
// retry interval.
void keep_writing(LOG_file *f)
{
    if (!f->has_series || !watch_writing(f))
        return;
    FTIME now = UTIL_ftime();
    double early = std::min(RETRY_TOLERANCE, f->retry_interval / 4.0);
    if (f->last_reopen >= 0.0 && now >= f->last_reopen && now - f->last_reopen < f->retry_interval - early)
        return;
    char next[256];
    LOG_filenamefortime(f->basename, (time_t)now, next);
    // The failed file's own name: its header block may be cut.
    if (strcmp(next, f->filename) == 0)
        return;
    f->last_reopen = now;
    take_file(f, (time_t)now, NULL);
}

// A record line for the current file. A series that keeps records holds
// it until it is on disk, and holds it only while the file is failed.
void put_record(LOG_file *f, const char *line)
{
    size_t n = strlen(line);
    f->has_records = TRUE;
    if (f->keep_max > 0) {
        prune_kept(f);
        if (VAKFILE_failed(f->fh)) {
            if ((size_t)f->kept.count >= f->keep_max)
                f->keep_dropped++;
            else
                keep_line(f, line, (size_t)-1);
            return;
        }
        // Lines the registry still holds for a sound file are let go first.
        while (f->kept.head != NULL && (size_t)f->kept.count >= f->keep_max)
            LL_delete_head(&f->kept);
        give(f, line, n);
        keep_line(f, line, f->stream_off);
    } else {
        give(f, line, n);
    }
    // The first record in a new file after a stop: the resume is reported
    // as soon as it is on disk.
    if (f->stopped && !VAKFILE_failed(f->fh)) {
        VAKFILE_flush(f->fh);
        watch_writing(f);
    }
}

} // namespace

void LOG_int_write_headers(LOG_file *f)
{
    write_headers(f);
}

BOOL LOG_time_ok(FTIME t)
{
    return std::isfinite(t) && t >= 0.0 && t < 4294967296.0 ? TRUE : FALSE;
}

BOOL LOG_int_truth(const char *s)
{
    if (s[0] == 't' || s[0] == 'T')
        return TRUE;
    double v = strtod(s, NULL);
    return v != 0.0 && v == v ? TRUE : FALSE;
}

BOOL LOG_init(LOG_file *f)
{
    memset(f, 0, sizeof *f);
    f->fh = -1;
    LL_init(&f->headers);
    LL_init(&f->records);
    LL_init(&f->kept);
    SFMT_init_buffer(&f->sbfr);
    strcpy(f->stncode_l, "stn");
    strcpy(f->stncode_u, "STN");
    strcpy(f->basename, "UNDEF");
    f->info.enabled = FALSE;
    f->problem_switching = FALSE;
    f->has_series = FALSE;
    f->last_reopen = -1.0;
    f->retry_interval = 60.0;
    return TRUE;
}

void LOG_define_record(LOG_file *f, const char *code, const char *lrd, const LOG_map_defn *lmd, CONF_node *local,
                       BOOL prefixnames)
{
    if (lmd == NULL || lmd[0].type == LVT_END || code == NULL)
        return;
    size_t n_vars = 0;
    while (lmd[n_vars].type != LVT_END)
        n_vars++;
    const char *filekey = local ? CONF_lookup(local, "fil;name") : NULL;

    LOG_record_defn rd;
    memset(&rd, 0, sizeof rd);
    UTIL_strncpynt(rd.code, code, sizeof rd.code);
    snprintf(rd.rectype, 63, "%s%s", filekey ? filekey : "", rd.code);

    const char *list = local ? CONF_lookup_va(local, "record", rd.code, (const char *)NULL) : NULL;
    if (list == NULL)
        list = lrd;
    if (list == NULL)
        return;

    rd.vars = (LOG_record_var_defn *)calloc(n_vars, sizeof(LOG_record_var_defn));
    if (rd.vars == NULL) {
        VAK_ASSERT_FAILED_ERRNO("(rd.vars = (LOG_record_var_defn *)malloc(sizeof(LOG_record_var_defn) * n_vars)) != NULL");
        return;
    }
    rd.n_vars = n_vars;
    for (size_t i = 0; i < n_vars; i++) {
        if (!setup_var(&rd.vars[i], &lmd[i], filekey, prefixnames, local, i, rd.code)) {
            free_record(&rd);
            return;
        }
    }
    if (!build_columns(&rd, list)) {
        free_record(&rd);
        return;
    }
    if (rd.n_cols > 0)
        add_record_headers(f, &rd);
    LL_insert_tail(&f->records, &rd, sizeof rd);
}

void LOG_add_conf_headers(LOG_file *f, CONF_node *from)
{
    if (from == NULL)
        return;
    if (from->comment != NULL && from->comment[0] != '\0')
        header_add(f, from->comment);
    for (size_t i = 0; i < from->n_children; i++)
        LOG_add_conf_headers(f, from->children[i]);
}

BOOL LOG_open_basename_va(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk,
                          va_list vap)
{
    SFMT_buffer bf;
    SFMT_init_buffer(&bf);
    station_codes(f, root);
    BOOL fits = TRUE;
    if (basename != NULL) {
        header_addf(f, &bf, "!fil;ProcessedBy;%s,vak", basename);
        char dir[256];
        fits = log_directory(f, root, dir, sizeof dir);
        int n = snprintf(f->basename, sizeof f->basename, "%s/%s", dir, basename);
        fits = fits && n >= 0 && (size_t)n <= MAX_BASENAME;
    }
    // The whole header set first: an existing file of the series is only
    // appended to when it begins with this block.
    if (root != NULL) {
        LOG_add_conf_headers(f, CONF_lookup_tree(root, "Global"));
        LOG_add_conf_headers(f, CONF_lookup_tree(root, "Disk"));
        LOG_add_conf_headers(f, CONF_lookup_tree(root, "Control"));
    }
    LOG_add_conf_headers(f, local);
    for (const char *line = va_arg(vap, const char *); line != NULL; line = va_arg(vap, const char *))
        header_add(f, line);
    header_addf(f, &bf, "!fil;vak2;librev,%s", g_libvak2_revision);
    for (const char *line : g_log_allfileheaders)
        header_add(f, line);
    SFMT_destroy_buffer(&bf);

    if (basename != NULL) {
        time_t now = time(NULL);
        if (!fits) {
            LOG_filenamefortime(f->basename, now, f->filename);
            VAK_NOTE("Unable to open log file \"%s\": %s", f->filename, strerror(ENAMETOOLONG));
            return FALSE;
        }
        remove_empty_files(f);
        Opened o;
        if (!open_series_file(f, now, &o)) {
            int err = errno;
            UTIL_strncpynt(f->filename, o.name, sizeof f->filename);
            VAK_NOTE("Unable to open log file \"%s\": %s", f->filename, strerror(err));
            return FALSE;
        }
        commit_file(f, &o);
        f->has_series = TRUE;
        f->lnk = lnk;
        const char *ri = root ? CONF_lookup(root, "Disk;LogRetryInterval") : NULL;
        double retry = ri ? UTIL_parse_delimited_inc(ri, ":", 60.0) : 0.0;
        if (std::isfinite(retry) && retry > 0.0)
            f->retry_interval = retry;
        const char *bs = root ? CONF_lookup(root, "Disk;BufferSize") : NULL;
        double kib = bs ? UTIL_atofv(bs) : 0.0;
        if (kib > 0.0 && kib != MVC)
            VAKFILE_setbuffer(f->fh, (size_t)(kib * 1024.0));
    }
    const char *en = local ? CONF_lookup(local, "EnableLogging") : NULL;
    f->info.enabled = (en == NULL || en[0] == '\0' || LOG_int_truth(en)) ? TRUE : FALSE;
    if (lnk != NULL)
        LOG_post_state(lnk, &f->info);
    write_headers(f);
    return TRUE;
}

BOOL LOG_open_basename_n(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk,
                         ...)
{
    va_list ap;
    va_start(ap, lnk);
    BOOL r = LOG_open_basename_va(f, basename, root, local, lnk, ap);
    va_end(ap);
    return r;
}

BOOL LOG_open_basename(LOG_file *f, const char *basename, CONF_node *root, CONF_node *local, VAKMSG_link *lnk)
{
    return LOG_open_basename_n(f, basename, root, local, lnk, (const char *)NULL);
}

BOOL LOG_open_n(LOG_file *f, CONF_node *root, CONF_node *local, VAKMSG_link *lnk, ...)
{
    const char *key = local ? CONF_lookup(local, "fil;name") : NULL;
    if (key == NULL)
        return FALSE;
    va_list ap;
    va_start(ap, lnk);
    BOOL r = LOG_open_basename_va(f, key, root, local, lnk, ap);
    va_end(ap);
    return r;
}

BOOL LOG_open(LOG_file *f, CONF_node *root, CONF_node *local, VAKMSG_link *lnk)
{
    return LOG_open_n(f, root, local, lnk, (const char *)NULL);
}

void LOG_write(LOG_file *f, INST_link *lnk, const char *code, FTIME rectime, ...)
{
    va_list ap;
    va_start(ap, rectime);
    BOOL have = build_line(f, code, rectime, &ap);
    va_end(ap);
    if (!have)
        return;
    const char *line = SFMT_get_buffer(&f->sbfr);
    if (f->info.enabled && f->fh != -1) {
        keep_writing(f);
        put_record(f, line);
    }
    if (lnk != NULL)
        INST_logecho(lnk, line);
}

void LOG_write_file(LOG_file *f, FILE *pf, const char *code, FTIME rectime, ...)
{
    va_list ap;
    va_start(ap, rectime);
    BOOL have = build_line(f, code, rectime, &ap);
    va_end(ap);
    if (have && pf != NULL)
        fputs(SFMT_get_buffer(&f->sbfr), pf);
}

void LOG_write_fd(LOG_file *f, int fd, const char *code, FTIME rectime, ...)
{
    va_list ap;
    va_start(ap, rectime);
    BOOL have = build_line(f, code, rectime, &ap);
    va_end(ap);
    if (!have || fd < 0)
        return;
    const char *line = SFMT_get_buffer(&f->sbfr);
    UTIL_write_all(fd, line, strlen(line));
}

BOOL LOG_switch(LOG_file *pf, time_t)
{
    if (!pf->has_series)
        return FALSE;
    char next[256];
    time_t now = time(NULL);
    LOG_filenamefortime(pf->basename, now, next);
    // Within the same second the name is that of the open file: reopening
    // it would only add a second header block to it.
    if (pf->fh != -1 && strcmp(next, pf->filename) == 0) {
        pf->problem_switching = FALSE;
        return TRUE;
    }
    if (!take_file(pf, now, next)) {
        if (!pf->problem_switching)
            VAK_NOTE("Unable to switch to log file \"%s\": %s", next, strerror(errno));
        pf->problem_switching = TRUE;
        return FALSE;
    }
    return TRUE;
}

void LOG_flush(LOG_file *pf)
{
    if (pf->fh == -1)
        return;
    VAKFILE_flush(pf->fh);
    if (pf->has_series)
        watch_writing(pf);
}

void LOG_close(LOG_file *f)
{
    for (LL_NODE *nd = f->records.head; nd != NULL; nd = nd->next)
        free_record((LOG_record_defn *)nd->data);
    LL_clear(&f->records);
    LL_clear(&f->headers);
    leave_file(f);
    LL_clear(&f->kept);
    f->has_series = FALSE;
    SFMT_destroy_buffer(&f->sbfr);
}

size_t LOG_take_dropped(LOG_file *f)
{
    size_t n = f->dropped_note;
    f->dropped_note = 0;
    return n;
}

void LOG_filenamefortime(const char *basename, time_t ct, char *dst)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    gmtime_r(&ct, &tm);
    snprintf(dst, 256, "%s_%04d%02d%02dT%02d%02d%02dZ", basename, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void LOG_post_state(VAKMSG_link *lnk, const NET_LOG_Info *info)
{
    if (lnk == NULL || info == NULL)
        return;
    VAKMSG_queue_message_lib(lnk, MSG_LOG_INFO, MSGFLAG_BROADCAST | MSGFLAG_SAVE, NULL, info, sizeof *info,
                             "NET_LOG_Info", TRUE);
}
