// Frames with their lengths made true, for the targets fed whole frames.
// A mutation that lengthens a text leaves the frame's 32-bit length and
// the text's own length as they were, so the reader sees a frame that runs
// short; taken again with the lengths fixed up, the longer text reaches
// the code behind the framing, as a checksum fixed up does for a line.
// A frame ends where the next header begins; a text (a name, a string
// value) is its run of bytes from 0x20 up, which ends at the next length
// (below 0x20 for any text shorter than 32 bytes) or at the package mark.
// A nested element keeps its own length where that fits.
#ifndef VAK_FUZZ_FRAMES_H
#define VAK_FUZZ_FRAMES_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "netmsg.h"
#include "netpack.h"

// What a frame carries: bytes of no layout known here (serial daemon
// frames), a message envelope with its package, or a bare package; or an
// input that is one package, not framed.
enum FUZZ_payload { FUZZ_PAYLOAD_RAW, FUZZ_PAYLOAD_ENVELOPE, FUZZ_PAYLOAD_PACKAGE, FUZZ_UNFRAMED_PACKAGE };

class FUZZ_length_fixer {
public:
    explicit FUZZ_length_fixer(std::string bytes) : s_(std::move(bytes)) {}

    const std::string &bytes() const { return s_; }

    void fix(FUZZ_payload kind)
    {
        if (kind == FUZZ_UNFRAMED_PACKAGE)
            package(0, s_.size());
        else
            frames(kind);
    }

    // Every frame from its header to the next one, its payload walked.
    void frames(FUZZ_payload kind)
    {
        static const char head[] = {'2', 'K', 'A', 'V', 1, 1};
        const std::string mark(head, sizeof head);
        size_t at = s_.find(mark);
        while (at != std::string::npos && at + NETMSG_HEADER_SIZE <= s_.size()) {
            size_t next = s_.find(mark, at + NETMSG_HEADER_SIZE);
            size_t end = next == std::string::npos ? s_.size() : next;
            size_t body = at + NETMSG_HEADER_SIZE;
            if (end - body <= NETMSG_MAX_PAYLOAD)
                put(at + 6, end - body, 4);
            if (kind == FUZZ_PAYLOAD_ENVELOPE)
                envelope(body, end);
            else if (kind == FUZZ_PAYLOAD_PACKAGE)
                package(body, end);
            at = next;
        }
    }

    // Flags, the four names, the package; returns where it ended.
    size_t envelope(size_t at, size_t end)
    {
        at += 4;
        for (int i = 0; i < 4 && at < end; i++)
            at = text(at, end, i);
        return at < end ? package(at, end) : end;
    }

    // A package as the packing lays it out, nested elements with their
    // 32-bit lengths; returns where it ended (end when it cannot be read).
    size_t package(size_t at, size_t end)
    {
        if (at >= end || (uint8_t)s_[at] != 1)
            return end;
        at = text(at + 1, end, 4);
        size_t nfields = get(at, 2, end);
        at += 2;
        for (size_t i = 0; i < nfields && at < end; i++) {
            at = text(at, end, 4);
            size_t ft = get(at, 2, end);
            at += 2;
            if (ft >= NETDSD_FT_COUNT)
                return end;
            size_t count = 1;
            if (g_netpack_field_send_count[ft]) {
                count = get(at, 2, end);
                at += 2;
            }
            if (ft == NETDSD_FT_STRING) {
                at = text(at, end, 5);
            } else if (ft < NETDSD_FT_STRING) {
                at += count * g_netpack_field_sizes[ft];
            } else {
                bool nested = at < end && s_[at] == 1;
                size_t esize = get(at + 1, 4, end);
                at += 5;
                for (size_t e = 0; nested && e < count && at + 4 <= end; e++) {
                    // Within its own length where that fits: what follows
                    // an element's last text may be any byte.
                    size_t elen = get(at, 4, end), bound = elen <= end - (at + 4) ? at + 4 + elen : end;
                    size_t stop = package(at + 4, bound);
                    put(at, stop - (at + 4), 4);
                    at = stop;
                }
                at += count * esize;
            }
        }
        return at < end ? at : end;
    }

private:
    std::string s_;

    size_t get(size_t at, int n, size_t end) const
    {
        size_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | (at + (size_t)i < end ? (uint8_t)s_[at + (size_t)i] : 0);
        return v;
    }
    void put(size_t at, size_t v, int n)
    {
        for (int i = 0; i < n && at + (size_t)i < s_.size(); i++)
            s_[at + (size_t)i] = (char)(v >> (8 * i));
    }
    // A 16-bit length and its text; kind: the envelope's names 0 to 3, a
    // package's names 4, string values 5.
    size_t text(size_t at, size_t end, int kind)
    {
        if (at + 2 > end)
            return end;
        size_t n = 0;
        while (at + 2 + n < end && n < 0xFFFF && (uint8_t)s_[at + 2 + n] >= 0x20)
            n++;
        put(at, n, 2);
        grown(kind, n);
        return at + 2 + n;
    }
    // Each power of two of a text's length, per kind of text, counts as
    // coverage of its own (libFuzzer's extra counters): the fuzzer keeps an
    // input whose text grew into the next one and grows it further from
    // there, where a longer text is no new code.
    static void grown(int kind, size_t n)
    {
        __attribute__((used, section("__libfuzzer_extra_counters"))) static uint8_t widths[6][17];
        const size_t w = std::bit_width(n) < 16 ? std::bit_width(n) : 16;
        if (widths[kind][w] < 255)
            widths[kind][w]++;
    }
};

// Runs each on the input as it is, then on the input with its lengths
// fixed up for each kind of payload, where that changes it.
template <class F>
void FUZZ_as_is_and_fixed(const uint8_t *data, size_t size, std::initializer_list<FUZZ_payload> kinds, F &&each)
{
    each(data, size);
    for (FUZZ_payload kind : kinds) {
        FUZZ_length_fixer fixer(std::string((const char *)data, size));
        fixer.fix(kind);
        if (fixer.bytes().compare(0, std::string::npos, (const char *)data, size) != 0)
            each((const uint8_t *)fixer.bytes().data(), fixer.bytes().size());
    }
}

#endif
