// What the buffer loggers share: the bus-only program shape, a ring of the
// latest entries, the missing-value modes of their CSV columns, the date
// column, and the whole-file rewrite that a reader never sees half done.
#pragma once

#include <cstdlib>
#include <string>
#include <type_traits>

#include "conf.h"
#include "consts.h"
#include "diag.h"
#include "log.h"
#include "vakmsg.h"

enum BUFLOG_mode { MVCM_NORMAL = 0, MVCM_BLANK = 1, MVCM_ZERO = 2, MVCM_ZERORAW = 3 };

// "MVCMode", compared without case; anything else is MVCM_NORMAL.
BUFLOG_mode BUFLOG_mode_from(const char *text);
// "BufferSize": a positive integer, else 60.
int BUFLOG_size_from(const char *text);

// The keys every buffer program reads: "BufferSize", "File" and the tag
// of the instrument followed ("Tag;..."; a blank value stands for none).
struct BUFLOG_keys {
    size_t size = 60;
    bool have_file = false;
    std::string file;
    char tag[32] = "";
};
void BUFLOG_read_keys(CONF_node *local, const char *tag_key, const char *tag_default, BUFLOG_keys *k);

// One number column: ",%07.2f"-like format, the factor applied first, and
// the text of a missing value in each mode.
struct BUFLOG_column {
    const char *format;
    double scale;
    const char *missing[4];
};

// Appends the column; MVC and non-finite values take the mode's text.
void BUFLOG_append_value(std::string &line, double v, const BUFLOG_column &c, BUFLOG_mode mode);
// The date column can show t: finite, year 0 to 9999 in UTC.
bool BUFLOG_time_ok(FTIME t);
// "%04d-%02d-%02d %02d:%02d:%02d" of t cut to whole seconds, UTC.
void BUFLOG_append_datetime(std::string &line, FTIME t);

// The date column and two "%04X" flag columns.
void BUFLOG_append_lead(std::string &line, FTIME t, DWORD system_flags, DWORD inst_flags);
// An average's start time can be kept; bus values are outside input, so a
// time the date column cannot show is dropped with a diagnostic.
bool BUFLOG_take_time(FTIME t);
// Rewrites the configured file with text; a failure is reported as "Can't
// open output file" with the reason, and FALSE.
bool BUFLOG_rewrite(const BUFLOG_keys &k, const std::string &text);

// The latest n entries, oldest first once full, in zeroed memory that is
// only touched as entries come.
template <class Entry> class BUFLOG_ring {
    static_assert(std::is_trivially_copyable_v<Entry>, "entries live in calloc'd memory");

public:
    BUFLOG_ring() = default;
    ~BUFLOG_ring() { free(slots_); }
    BUFLOG_ring(const BUFLOG_ring &) = delete;
    BUFLOG_ring &operator=(const BUFLOG_ring &) = delete;

    // FALSE, with the assertion line, when n entries cannot be had: the ring
    // is then unusable and holds nothing.
    bool init(size_t n)
    {
        free(slots_);
        slots_ = NULL;
        n_ = next_ = held_ = 0;
        if (n == 0)
            return true;
        if ((slots_ = (Entry *)calloc(n, sizeof(Entry))) == NULL) {
            VAK_ASSERT_FAILED_ERRNO("(g_buffer=(BUFFER_ENTRY *)calloc(g_max_buffer, sizeof(BUFFER_ENTRY))) != NULL");
            return false;
        }
        n_ = n;
        return true;
    }
    bool usable() const { return n_ > 0; }
    void add(const Entry &e)
    {
        if (n_ == 0)
            return;
        slots_[next_] = e;
        next_ = (next_ + 1) % n_;
        if (held_ < n_)
            held_++;
    }
    template <class F> void each(F f) const
    {
        const size_t start = held_ < n_ ? 0 : next_;
        for (size_t i = 0; i < held_; i++)
            f(slots_[(start + i) % n_]);
    }
    size_t size() const { return held_; }

private:
    Entry *slots_ = NULL;
    size_t n_ = 0, next_ = 0, held_ = 0;
};

// Replaces the file (through its symbolic links) with text: a temporary
// file beside the target renamed over it, or, when no temporary file can be
// made there, the target rewritten in place; every write and the close are
// checked. FALSE with the reason in *err.
bool BUFLOG_write_file(const char *path, const std::string &text, std::string *err);

// The program shape: prefix argument, library, configuration, message link,
// average control, filters, then the message loop every 0.25 s.
struct BUFLOG_program {
    void (*pre_init)(CONF_node *local);  // keys and ring
    void (*add_filters)(VAKMSG_link *lnk);
    VAKMSG_process_message_cb message_proc;
    void (*cleanup)(void);  // the program's data, at exit
};

extern VAKMSG_link g_buflog_lnk;
extern LOG_avg_control g_buflog_lac;

int BUFLOG_main(int argc, char **argv, const BUFLOG_program *prog);
// One accept filter on a message type from senders matching tag (none when
// empty).
void BUFLOG_add_type_filter(VAKMSG_link *lnk, NETMSG_type type, const char *tag);
