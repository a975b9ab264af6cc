// The particle counters' lines; the input's first byte picks the make, as
// each client reads only its own. Concentrations go out with the flow
// configured and with the reported one. The readers that take several
// lines in one go (count blocks, the overheard answers) read them all.
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cpccommon.h"
#include "cpcparse.h"
#include "fuzz_lines.h"

namespace {

// The 3775's poll: the read-all reply, then the sample flow, inlet flow and
// count replies, as the client asks them.
struct Poll3775 {
    NET_CPC_3775_Instant in{};
    double replies[3];
    int at = 0;
};

void counter_line(int make, const char *line, const CPC_conc *c, Poll3775 *p)
{
    switch (make) {
    case 0: { // 3010, 3022: count time and counts
        double v;
        WORD w;
        int a, b;
        if (CPC_field(line, 1, &v))
            FUZZ_value(v, "field");
        CPC_field_hex(line, 1, &w);
        CPC_digits_only(line);
        if (CPC_parse_count_pair(line, &a, &b))
            FUZZ_value(CPC_concentration(b, a, c->flow), "3010 concentration");
        break;
    }
    case 1: {
        WORD w;
        if (p->at == 0) {
            if (CPC3775_parse_rall(line, &p->in, &w)) {
                FUZZ_record(&p->in, "NET_CPC_3775_Instant");
                p->at = 1;
            }
            break;
        }
        p->replies[p->at - 1] = CPC_reply_value(line);
        if (++p->at == 4) {
            CPC3775_take_values(p->replies[0], p->replies[1], p->replies[2], c, &p->in);
            FUZZ_record(&p->in, "NET_CPC_3775_Instant");
            p->at = 0;
        }
        break;
    }
    case 2: {
        CPC3783_D d;
        NET_CPC_3783_Instant in{};
        if (CPC3783_parse_D(line, &d)) {
            const double v[] = {d.display, d.live, d.count, d.v_photo, d.v_pulse};
            FUZZ_values(v, sizeof v / sizeof v[0], "3783 D");
            FUZZ_value(CPC_concentration(d.count, d.live, CPC3783_flow(c)), "3783 concentration");
        }
        if (CPC3783_parse_S(line, &in))
            FUZZ_record(&in, "NET_CPC_3783_Instant");
        break;
    }
    case 3: {
        CPC3781_D d;
        NET_CPC_3781_Instant in{};
        if (CPC3781_parse(line, &d, &in) == CPC3781_COUNT) {
            FUZZ_value(d.live, "3781 live");
            FUZZ_value(d.count, "3781 count");
            FUZZ_value(CPC3781_concentration(&d, 1.0, c), "3781 concentration");
        }
        FUZZ_record(&in, "NET_CPC_3781_Instant");
        break;
    }
    case 4: {
        BMI_line l;
        if (BMI_parse_line(line, &l))
            for (int i = 0; i < BMI_COUNT; i++)
                if (l.have[i])
                    FUZZ_value(l.v[i], "BMI value");
        char out[64];
        if (BMI_extract_label(line, "T1", out, sizeof out))
            FUZZ_text(out, sizeof out, "BMI label value");
        break;
    }
    case 5: {
        double counts;
        BOOL ignored;
        if (PULSE_parse(line, 1 + (int)(c->flow) % 4, &counts, &ignored) && !ignored)
            FUZZ_value(counts, "pulse counts");
        break;
    }
    case 6: {
        double value, factor;
        if (CPC3703_parse(line, &value, &factor)) {
            FUZZ_value(value, "3703 value");
            FUZZ_value(factor, "3703 factor");
            FUZZ_value(CPC3703_concentration(value, factor, c->flow), "3703 concentration");
        }
        break;
    }
    }
}

// The input's lines as the serial link would hand them to a reader that
// takes several in one go.
struct Lines {
    std::vector<std::string> all;
    size_t at = 0;
    static BOOL read(void *ctx, double, double, char *buf, size_t sz)
    {
        Lines *l = (Lines *)ctx;
        if (l->at == l->all.size())
            return FALSE;
        snprintf(buf, sz, "%s", l->all[l->at++].c_str());
        return TRUE;
    }
};

// The readers of the 3010 and 3022 count blocks, at start and in the
// poll, the listener beside another poller, and the 3783's liquid reply.
void block_readers(Lines *l, const CPC_conc *c)
{
    const CPC_lines in = {Lines::read, l};
    int count_s, counts;
    for (l->at = 0; l->at < l->all.size();)
        if (CPC_read_count_block(&in, -1, 0, TRUE, &count_s, &counts)) {
            if (count_s < 0 || counts < 0)
                FUZZ_value(NAN, "a negative count time or count taken");
            FUZZ_value(CPC_concentration(counts, count_s, c->flow), "3022 concentration");
        }
    for (l->at = 0; l->at < l->all.size();)
        CPC_read_count_block(&in, 1.0, INT_MIN, FALSE, &count_s, &counts);
    for (l->at = 0; l->at < l->all.size();)
        if (CPC3010_hear(&in, 1.0, &count_s, &counts) == CPC3010_COUNT) {
            if (count_s < 0 || counts < 0)
                FUZZ_value(NAN, "a negative count time or count overheard");
            FUZZ_value(CPC_concentration(counts, count_s, c->flow), "3010 concentration");
        }
    for (const std::string &line : l->all) {
        BOOL full;
        int level;
        CPC3783_parse_liquid(line.c_str(), &full, &level);
        CPC3783_parse_liquid(line.c_str(), &full, NULL);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Poll3775 poll;
    Lines lines;
    CPC_conc c{};
    FUZZ_setting_and_lines(data, size, 256, [&](uint8_t setting, const char *line) {
        c.flow_set = (setting & 0x80) != 0;
        c.flow = 1 + (setting >> 3) % 4;
        counter_line(setting % 7, line, &c, &poll);
        lines.all.push_back(line);
    });
    block_readers(&lines, &c);
    return 0;
}
