/*
 * Mirrors port traffic through named FIFOs kept in one list, g_repeaters, which REPEATER_init must
 * set up first. Adding an entry opens nothing: the pre-select step opens entries that are due,
 * removes those marked or without a port, and arms descriptors for select. The post-select step
 * then moves bytes from input FIFOs to the port's output queue and from an output FIFO's kept
 * bytes to its reader. A FIFO that fails is closed but stays listed, so a later pre-select step
 * tries it again.
 */
#include "repeater.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag.h"
#include "msg.h"
#include "ser.h"
#include "util.h"

LL_TYPE g_repeaters;
// Empty means that ports get no FIFOs of their own; entries from REPEATER_add_repeater work all
// the same.
char g_repeater_fs[256];

namespace {

REPEATER_type *rep_of(LL_NODE *nd)
{
    return (REPEATER_type *)nd->data;
}

const char *mode_text(const REPEATER_type *rep)
{
    return rep->fifo_mode == REPEATER_MODE_INPUT ? "read only" : "write only";
}

// Creates every directory level of path up to its last "/".
void make_dirs(const char *path)
{
    char buf[512];
    UTIL_strncpynt(buf, path, sizeof buf);
    // Starting at the second character skips a leading "/", which would otherwise leave an empty
    // name to create. "/a/b/c" makes "/a" and "/a/b"; the last part is left to the caller.
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(buf, 0777);
        *p = '/';
    }
}

// Leaves the entry listed and due at once, so the next pre-select step tries it again; was_open
// makes a failure there be noted. The descriptor leaves both sets before it is closed, since
// select fails on a closed number and the system may hand that number out again.
void close_rep(REPEATER_type *rep, fd_set *rx_fds, fd_set *tx_fds, FTIME now)
{
    if (rep->fh != -1) {
        if (rx_fds)
            FD_CLR(rep->fh, rx_fds);
        if (tx_fds)
            FD_CLR(rep->fh, tx_fds);
        close(rep->fh);
    }
    rep->fh = -1;
    rep->was_open = TRUE;
    rep->next_reopen_time = now;
}

void free_rep(REPEATER_type *rep)
{
    free(rep->wr_buff);
    rep->wr_buff = NULL;
    rep->wr_buff_off = rep->wr_buff_sz = 0;
    rep->forced_len = 0;
}

void keep_bytes(REPEATER_type *rep, const BYTE *data, size_t n)
{
    char what[300];
    snprintf(what, sizeof what, "unread bytes of fifo \"%s\"", rep->filename);
    SER_bounded_append(&rep->wr_buff, &rep->wr_buff_off, &rep->wr_buff_sz, data, n, REPEATER_MAX_KEPT,
                       &rep->wr_dropping, what,
                       "(rep->wr_buff=(BYTE *)malloc(rep->wr_buff_sz)) != NULL");
}

// Length through the first line end of the kept bytes, 0 without one.
unsigned first_line_len(const REPEATER_type *rep)
{
    // "\r\n" counts as two line ends: "ab\r\n" gives 3, and the "\n" left over goes out later as a
    // line of length 1.
    for (size_t i = 0; i < rep->wr_buff_off; i++)
        if (rep->wr_buff[i] == '\r' || rep->wr_buff[i] == '\n')
            return (unsigned)(i + 1);
    return 0;
}

void add_entry(const char *port_name, const char *path, BYTE mode, BOOL line_buffer, BOOL standard)
{
    REPEATER_type rep;
    memset(&rep, 0, sizeof rep);
    UTIL_strncpynt(rep.ser_port, port_name, sizeof rep.ser_port);
    UTIL_strncpynt(rep.filename, path, sizeof rep.filename);
    rep.next_reopen_time = 0;
    // Anything but the output value counts as input, so no third mode gets into the list.
    rep.fifo_mode = mode == REPEATER_MODE_OUTPUT ? REPEATER_MODE_OUTPUT : REPEATER_MODE_INPUT;
    rep.was_open = TRUE;
    rep.write_line_buffer = line_buffer ? TRUE : FALSE;
    rep.fh = -1;
    rep.standard = standard;
    LL_insert_tail(&g_repeaters, &rep, sizeof rep);
    VAK_NOTE("Associated fifo \"%s\" to port \"%s\"", path, port_name);
}

} // namespace

BOOL REPEATER_init(CONF_node *conf)
{
    LL_init(&g_repeaters);
    g_repeater_fs[0] = 0;
    const char *dir = conf ? CONF_lookup(conf, "Global;RepeaterFS") : NULL;
    if (dir == NULL || dir[0] == 0)
        return TRUE;
    char full[sizeof g_repeater_fs];
    if (!UTIL_make_relative(dir, full, sizeof full)) {
        VAK_NOTE("Repeater directory \"%s\" is too long, no repeater fifos", dir);
        return TRUE;
    }
    UTIL_strncpynt(g_repeater_fs, full, sizeof g_repeater_fs);
    char probe[300];
    snprintf(probe, sizeof probe, "%s/", g_repeater_fs);
    make_dirs(probe);
    return TRUE;
}

void REPEATER_cleanup(void)
{
    for (LL_NODE *nd = g_repeaters.head; nd; nd = nd->next) {
        free_rep(rep_of(nd));
        if (rep_of(nd)->fh != -1)
            close(rep_of(nd)->fh);
    }
    LL_clear(&g_repeaters);
}

// The suffixes are seen from the other side: others read the ".rd" FIFO, so the daemon writes it,
// and ".wr" is the reverse. With directory "/r", port "/dev/ttyS0" gets "/r/dev/ttyS0.rd" and
// "/r/dev/ttyS0.wr", and make_dirs supplies "/r/dev".
void REPEATER_register_new_port(const char *port_name)
{
    if (g_repeater_fs[0] == 0)
        return;
    const char *rel = port_name[0] == '/' ? port_name + 1 : port_name;
    char path[512];
    snprintf(path, sizeof path, "%s/%s", g_repeater_fs, rel);
    make_dirs(path);
    // add_entry keeps at most 255 characters of each path.
    char fifo[600];
    snprintf(fifo, sizeof fifo, "%s/%s.rd", g_repeater_fs, rel);
    add_entry(port_name, fifo, REPEATER_MODE_OUTPUT, FALSE, TRUE);
    snprintf(fifo, sizeof fifo, "%s/%s.wr", g_repeater_fs, rel);
    add_entry(port_name, fifo, REPEATER_MODE_INPUT, FALSE, TRUE);
}

void REPEATER_add_repeater(const char *port_name, const char *path, BYTE mode, BOOL line_buffer, BOOL standard)
{
    if (path == NULL || path[0] == 0)
        return;
    add_entry(port_name, path, mode, line_buffer, standard);
}

// Only marks, and marks duplicates too; the next pre-select step does the closing, because it has
// the descriptor sets at hand.
void REPEATER_delete_by_name(const char *port_name, const char *path)
{
    for (LL_NODE *nd = g_repeaters.head; nd; nd = nd->next)
        if (strcmp(rep_of(nd)->ser_port, port_name) == 0 && strcmp(rep_of(nd)->filename, path) == 0)
            rep_of(nd)->want_delete = TRUE;
}

void REPEATER_distribute_data(const char *port_name, FTIME, const BYTE *data, size_t n)
{
    for (LL_NODE *nd = g_repeaters.head; nd; nd = nd->next) {
        REPEATER_type *rep = rep_of(nd);
        // A FIFO without a reader is closed and collects nothing, so a reader that turns up later
        // gets no backlog.
        if (rep->fh == -1 || rep->fifo_mode != REPEATER_MODE_OUTPUT)
            continue;
        if (port_name[0] != 0 && strcmp(rep->ser_port, port_name) != 0)
            continue;
        keep_bytes(rep, data, n);
    }
}

// Returns a non-blocking descriptor below FD_SETSIZE, or -1 with nothing left open. It makes sure
// a FIFO exists at the path, opens it for reading to check it and set its mode, and for output
// opens it a second time for writing. With report FALSE it stays quiet; may_replace allows
// something else at the path to be unlinked.
int REPEATER_open(const char *path, BYTE mode, BOOL report, BOOL may_replace)
{
    struct stat st;
    // lstat does not follow links, so a link counts as something else here even when it points to
    // a FIFO.
    BOOL exists = lstat(path, &st) == 0;
    if (!exists || !S_ISFIFO(st.st_mode)) {
        if (exists && !may_replace) {
            if (report)
                VAK_NOTE("Refused fifo \"%s\": something other than a fifo is there", path);
            return -1;
        }
        if (exists)
            unlink(path);
        // The umask may take bits away from 0666, which is why fchmod sets the mode again below.
        if (mkfifo(path, 0666) != 0) {
            if (report)
                VAK_NOTE("Unable to create fifo \"%s\": %s", path, strerror(errno));
            return -1;
        }
    }
    // The mode is only ever changed through a descriptor: the path may be
    // swapped for a link at any moment, and this daemon runs as root. A
    // read-only open of a FIFO never waits for a peer, so it reaches the
    // FIFO even when an output FIFO has no reader yet.
    const int common = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fh = open(path, O_RDONLY | common);
    if (fh == -1) {
        if (report)
            VAK_NOTE("Unable to open fifo \"%s\": %s", path, strerror(errno));
        return -1;
    }
    if (fstat(fh, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        if (report)
            VAK_NOTE("Refused fifo \"%s\": something other than a fifo is there", path);
        close(fh);
        return -1;
    }
    if (fchmod(fh, 0666) != 0 && report)
        VAK_NOTE("WARNING: Unable to set primision on fifo \"%s\" to 0%o: %s", path, 0666, strerror(errno));
    if (mode == REPEATER_MODE_OUTPUT) {
        // Our own reader must be gone, or the write-only open below would
        // succeed without anybody reading.
        close(fh);
        fh = open(path, O_WRONLY | common);
        if (fh == -1) {
            // ENXIO is the ordinary case of no reader yet, so it passes without a note and the
            // caller tries again later.
            if (errno != ENXIO && report)
                VAK_NOTE("Unable to open fifo \"%s\": %s", path, strerror(errno));
            return -1;
        }
        struct stat again;
        // Device and inode numbers tie the second open to the FIFO checked above; a difference
        // means the path was swapped in between.
        if (fstat(fh, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
            if (report)
                VAK_NOTE("Refused fifo \"%s\": something other than a fifo is there", path);
            close(fh);
            return -1;
        }
    }
    // FD_SET on a number of FD_SETSIZE or more would write outside the fd_set.
    if (fh >= FD_SETSIZE) {
        if (report)
            VAK_NOTE("Descriptor %d of fifo \"%s\" is beyond the select limit, closed", fh, path);
        close(fh);
        return -1;
    }
    return fh;
}

REPEATER_type *REPEATER_rep_from_fh(int fh)
{
    if (fh == -1)
        return NULL;
    for (LL_NODE *nd = g_repeaters.head; nd; nd = nd->next)
        if (rep_of(nd)->fh == fh)
            return rep_of(nd);
    return NULL;
}

BOOL REPEATER_dispatch_init(fd_set *, fd_set *, int *)
{
    return TRUE;
}

BOOL REPEATER_dispatch_loop_continue(fd_set *, fd_set *, int *)
{
    return TRUE;
}

// Works in three passes: open what is due, drop what is marked or orphaned, then arm the rest.
// Dropping before arming keeps closed descriptors out of the sets handed to select.
BOOL REPEATER_dispatch_pre_select(fd_set *rx_fds, fd_set *tx_fds, int *max_fd)
{
    FTIME now = UTIL_ftime();
    for (LL_NODE *nd = g_repeaters.head; nd; nd = nd->next) {
        REPEATER_type *rep = rep_of(nd);
        if (rep->fh != -1 || rep->filename[0] == 0 || rep->next_reopen_time > now)
            continue;
        // was_open doubles as the report flag: the first failure is noted, and repeats stay quiet
        // until an open succeeds.
        int fh = REPEATER_open(rep->filename, rep->fifo_mode, rep->was_open, rep->standard);
        if (fh == -1) {
            rep->was_open = FALSE;
            rep->next_reopen_time = now + 1.0;
            continue;
        }
        rep->fh = fh;
        // Bytes kept from before the last close are thrown away, so a new reader does not start
        // with old data.
        rep->wr_buff_off = 0;
        rep->forced_len = 0;
        rep->was_open = TRUE;
        VAK_NOTE("Opened fifo \"%s\"(%d) <-> \"%s\" in %s mode", rep->filename, fh, rep->ser_port, mode_text(rep));
    }

    LL_NODE *nd = g_repeaters.head;
    while (nd) {
        LL_NODE *next = nd->next;
        REPEATER_type *rep = rep_of(nd);
        if (rep->ser_port[0] != 0) {
            BOOL orphan = !SER_check_port_by_name(rep->ser_port);
            if (rep->want_delete || orphan) {
                if (rep->want_delete)
                    VAK_NOTE("Closing fifo \"%s\"(%d) <-> \"%s\" by requeuest", rep->filename, rep->fh, rep->ser_port);
                else
                    VAK_NOTE("Closing orphaned fifo \"%s\"(%d) <-> \"%s\"", rep->filename, rep->fh, rep->ser_port);
                free_rep(rep);
                close_rep(rep, rx_fds, tx_fds, now);
                LL_delete_specfic(&g_repeaters, nd);
            }
        }
        nd = next;
    }

    for (nd = g_repeaters.head; nd; nd = nd->next) {
        REPEATER_type *rep = rep_of(nd);
        if (rep->fh == -1)
            continue;
        if (rep->fifo_mode == REPEATER_MODE_INPUT) {
            FD_SET(rep->fh, rx_fds);
            if (rep->fh > *max_fd)
                *max_fd = rep->fh;
            continue;
        }
        // A FIFO with room is writable all the time, so arming it without bytes to send would make
        // select return at once, over and over.
        BOOL want = rep->wr_buff_off > 0;
        if (want && rep->write_line_buffer) {
            // A line-buffered FIFO waits for a full line. If REPEATER_MAX_KEPT (1048576) bytes
            // gather without a line end, no further byte could be added to complete one, so the
            // whole amount is released as one forced line.
            unsigned line = rep->forced_len ? 0 : first_line_len(rep);
            if (rep->forced_len == 0 && line == 0 && rep->wr_buff_off >= REPEATER_MAX_KEPT)
                rep->forced_len = rep->wr_buff_off;
            rep->write_line_buffer_len = rep->forced_len ? (unsigned)rep->forced_len : line;
            want = rep->write_line_buffer_len > 0;
        }
        if (want) {
            FD_SET(rep->fh, tx_fds);
            if (rep->fh > *max_fd)
                *max_fd = rep->fh;
        } else {
            FD_CLR(rep->fh, tx_fds);
        }
    }
    return TRUE;
}

// Looks each ready descriptor up by number, so those of other modules, and in the write loop those
// just closed by a read, are passed over.
BOOL REPEATER_dispatch_post_select(fd_set *rx_fds, fd_set *tx_fds, fd_set *sel_rx, fd_set *sel_tx, int *max_fd)
{
    FTIME now = UTIL_ftime();
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_rx))
            continue;
        REPEATER_type *rep = REPEATER_rep_from_fh(fh);
        if (!rep || rep->fifo_mode != REPEATER_MODE_INPUT)
            continue;
        BYTE buf[REPEATER_READ_CHUNK];
        ssize_t n = read(fh, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            VAK_NOTE("Error reading from fifo \"%s\" (%d) - closing, will try to reopen next cycle: %s", rep->filename,
                     fh, strerror(errno));
            close_rep(rep, rx_fds, tx_fds, now);
            continue;
        }
        // Zero bytes means the last writer has gone. Left open, the FIFO would be reported
        // readable at its end again and again.
        if (n == 0) {
            VAK_NOTE("Got a blank read on fifo \"%s\" (%d) (the other end probably closed) - closing, will try to "
                     "reopen next cycle",
                     rep->filename, fh);
            close_rep(rep, rx_fds, tx_fds, now);
            continue;
        }
        if (rep->ser_port[0] != 0) {
            SER_distribute_write(rep->ser_port, now, buf, (size_t)n, TRUE);
            MSG_distribute_echo(rep->ser_port, now, buf, (size_t)n, NULL);
        }
    }
    for (int fh = 0; fh <= *max_fd; fh++) {
        if (!FD_ISSET(fh, sel_tx))
            continue;
        REPEATER_type *rep = REPEATER_rep_from_fh(fh);
        if (!rep || rep->fifo_mode != REPEATER_MODE_OUTPUT || rep->wr_buff_off == 0)
            continue;
        size_t len = rep->wr_buff_off;
        // Stops at the length picked by the pre-select step, so bytes that arrived since then wait
        // for their own line.
        if (rep->write_line_buffer && rep->write_line_buffer_len > 0 && rep->write_line_buffer_len < len)
            len = rep->write_line_buffer_len;
        ssize_t n = write(fh, rep->wr_buff, len);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            VAK_NOTE("Error writing to fifo \"%s\" (%d) - closing, will try to reopen next cycle: %s", rep->filename,
                     fh, strerror(errno));
            close_rep(rep, rx_fds, tx_fds, now);
            continue;
        }
        // write may take only part: with 100 bytes kept and 60 written, the last 40 move to the
        // front.
        memmove(rep->wr_buff, rep->wr_buff + n, rep->wr_buff_off - (size_t)n);
        rep->wr_buff_off -= (size_t)n;
        // A forced line can need several writes: after 65536 of 1048576 bytes, 983040 are still
        // forced and go on without a line end.
        rep->forced_len = rep->forced_len > (size_t)n ? rep->forced_len - (size_t)n : 0;
        if (rep->wr_buff_off == 0)
            FD_CLR(fh, tx_fds);
    }
    return TRUE;
}
