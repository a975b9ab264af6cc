// The server's monitor log under libFuzzer: the broadcasts its hook sees
// (monitor texts and the log control messages), each a record of four
// bytes and a payload: the type, the flags (bit 0 of the monitor text's
// own flags comes with the payload), the seconds since the last one in
// tenths, the payload's length in units of 64 bytes, then the payload,
// packed and unpacked as the server receives it; now and then the
// server's own report, its text from the payload. Checked: the hook keeps
// a monitor text from the programs exactly when its flag says so; every
// file of the series holds whole lines, each a header or a record, and
// as many record lines as records were written (a text never breaks or
// forges a line).
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../libvak2/fuzz/fuzz_series.h"
#include "fuzz_received.h"
#include "monitor.h"
#include "net_ds/log.h"
#include "vakfile.h"

namespace {

const NETMSG_type k_types[] = {
    MSG_LOG_MONITOR, MSG_LOG_MONITOR, MSG_LOG_FLUSH,          MSG_LOG_SWITCHFILES,
    MSG_LOG_SET_STATE, MSG_LOG_NEW_AVERAGE, MSG_LOG_MONITOR_RECORD,
};
constexpr const char *k_base = "RUZEDU";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string dir = logtest::make_scratch_dir();
    // The registry's writer thread stays for the run; what the server
    // prints of each text is not looked at.
    static bool ready = VAKFILE_init() && freopen("/dev/null", "w", stdout) != NULL;
    if (!ready)
        FUZZ_series_fail("no registry");
    CONF_node *conf = logtest::conf_from("Disk;LogDir," + dir + "\nDisk;StationID,xyz\n");
    size_t written = 0;
    bool stayed_on = true;
    if (MONITOR_init(conf)) {
        FUZZ_messages(
            data, data + size,
            [&](const uint8_t *head, const uint8_t *payload, size_t n) {
                NETMSG_type type = k_types[head[0] % (sizeof k_types / sizeof k_types[0])];
                if (head[1] & 0x80) {
                    std::string text((const char *)payload, n);
                    MONITOR_report(text.c_str());
                    written++;
                    return;
                }
                const NETMSG_entry *msg = NETPACK_find_msg_by_type(type);
                std::vector<uint8_t> pds;
                if (msg == NULL || (msg->ds_tie != NULL && !FUZZ_as_received(msg, payload, n, &pds)))
                    return;
                NETPACK_message m{};
                m.type = type;
                m.flags = MSGFLAG_BROADCAST | (head[1] & MSGFLAG_SAVE);
                m.dest_name = (char *)"";
                m.src_name = (char *)"N11";
                m.pds = pds.empty() ? NULL : pds.data();
                m.sz_ds = (uint32_t)pds.size();
                m.ds_name = (char *)msg->ds_tie;
                BOOL pass = MONITOR_message_filter(&m);
                if (type == MSG_LOG_SET_STATE && !((const NET_LOG_SetState *)m.pds)->enable)
                    stayed_on = false;
                if (type == MSG_LOG_MONITOR) {
                    written++;
                    if (pass != ((((const NET_LOG_MonitorMessage *)m.pds)->flags & 1) ? TRUE : FALSE))
                        FUZZ_series_fail("a monitor text passed on against its flag");
                } else if (!pass) {
                    FUZZ_series_fail("a log control message was held back");
                }
            },
            64);
    }
    MONITOR_cleanup();
    size_t lines = FUZZ_series_records(dir, k_base);
    if (lines > written)
        FUZZ_series_fail("more record lines than records:", std::to_string(lines) + " of " + std::to_string(written));
    if (stayed_on && lines < written)
        FUZZ_series_fail("records missing from the monitor log:", std::to_string(lines) + " of " + std::to_string(written));
    logtest::remove_tree(dir);
    mkdir(dir.c_str(), 0700);
    CONF_free(conf);
    return 0;
}
