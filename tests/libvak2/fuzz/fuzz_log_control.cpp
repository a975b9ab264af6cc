// The log control messages every client takes from the bus, under
// libFuzzer: a data log in a scratch directory and an average control,
// both configured by an instrument's section ahead of a line "--", then
// messages, each a record of four bytes and a payload: the type (flush,
// monitor and average records, logging on or off, switch, and the average
// control's states), how it is handed over (through the registered
// processor, whose writers wait for the timed events, or the direct
// form), the seconds since the last message in tenths, and the payload's
// length, then the payload's bytes, packed and unpacked as the library
// receives them. Checked: a writer is stamped with a time a record can
// show; a flush window is none or a time; the series' files hold whole
// lines, each a header or a record (fuzz_series.h).
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_series.h"
#include "eventat.h"
#include "fuzz_input.h"
#include "fuzz_received.h"
#include "log.h"
#include "vakfile.h"

namespace {

const LOG_map_defn g_lmd[] = {
    {"Z", "%s", nullptr, LVT_VA_PTR, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void check_stamp(FTIME t)
{
    if (!LOG_time_ok(t))
        FUZZ_series_fail("a writer was called with a time no record can show");
}

void wr_mon(LOG_file *f, FTIME t)
{
    check_stamp(t);
    LOG_write(f, nullptr, "X", t, "monitor");
}

void wr_avg(LOG_file *f, FTIME t)
{
    check_stamp(t);
    LOG_write(f, nullptr, "X", t, "average");
}

const NETMSG_type k_types[] = {
    MSG_LOG_FLUSH,           MSG_LOG_MONITOR_RECORD, MSG_LOG_NEW_AVERAGE,       MSG_LOG_SET_STATE,
    MSG_LOG_SWITCHFILES,     MSG_LOG_AVG_CONTAMINATION, MSG_LOG_AVG_BYPASS,     MSG_LOG_AVG_FLUSH,
    MSG_LOG_AVG_CONTAM_FLAGS, MSG_CUTPOINTS_STATUS,
};

// 2026-12-21 00:00:00 UTC.
constexpr FTIME k_start = 1797811200.0;
constexpr const char *k_base = "RUZEDU";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = logtest::make_scratch_dir();
    size_t skip;
    CONF_node *given = FUZZ_conf_part(data, size, &skip);
    // The instrument's section: the last one the settings name.
    CONF_node *local = given->n_children > 0 ? given->children[given->n_children - 1] : nullptr;
    CONF_node *root = logtest::conf_from("Disk;LogDir," + dir + "\nDisk;StationID,xyz\n");
    // The registry's writer thread stays for the run.
    static bool registry = VAKFILE_init();
    (void)registry;
    EVENTAT_init();
    LOG_file f;
    LOG_init(&f);
    LOG_define_record(&f, "X", "Z", g_lmd, nullptr, FALSE);
    LOG_avg_control lac;
    logtest::OfflineLink link;
    FTIME now = k_start;
    if (LOG_open_basename(&f, k_base, root, local, nullptr) && LOG_avg_control_init_at(&lac, root, local, now)) {
        LOG_register_link(&f, &link.lnk, wr_mon, wr_avg);
        FUZZ_messages(data + skip, data + size, [&](const uint8_t *head, const uint8_t *payload, size_t n) {
            const NETMSG_entry *msg = NETPACK_find_msg_by_type_lib(k_types[head[0] % (sizeof k_types / sizeof k_types[0])]);
            now += head[2] / 10.0;
            std::vector<uint8_t> pds;
            VAKMSG_proc_msg pm;
            if (FUZZ_proc_msg(msg, "VAK-CONTROL", payload, n, true, &pds, &pm)) {
                if (head[1] & 1)
                    LOG_internal_message_proc(&f, &pm, &link.lnk, wr_mon, wr_avg);
                else
                    link.deliver(&pm);
                LOG_avg_message_proc(&lac, &pm);
            }
            if (lac.flush_until != -1.0 && !std::isfinite(lac.flush_until))
                FUZZ_series_fail("a flush window that is not a time");
            LOG_avg_averaging_at(&lac, now);
            LOG_avg_effective_flags(&lac);
            EVENTAT_run(now);
        });
        LOG_flush(&f);
    }
    LOG_close(&f);
    EVENTAT_cleanup();
    FUZZ_series_records(dir, k_base);
    logtest::remove_tree(dir);
    mkdir(dir.c_str(), 0700);
    CONF_free(root);
    CONF_free(given);
    return 0;
}
