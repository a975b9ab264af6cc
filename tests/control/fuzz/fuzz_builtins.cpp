// The builtins' message handlers under libFuzzer: a station configuration
// ahead of a line "--" (the seeds carry every builtin), then messages as
// the daemon hands them out, each a record of four bytes and a payload:
// the type (one of those the builtins and the shared I/O values take),
// the sender, the seconds since the last message in tenths, and the
// payload's length, then the payload's bytes. A payload goes through
// packing and unpacking first, so a handler sees it as a receiver does.
// Between messages the builtins think and the timed events run. What they
// would send is checked as it leaves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "builtin.h"
#include "eventat.h"
#include "fuzz_input.h"
#include "fuzz_outlet.h"
#include "fuzz_received.h"
#include "io.h"
#include "netpack.h"

namespace {

const char *const k_types[] = {
    "MSG_COMMON_CNC_INSTANT",
    "MSG_COMMON_CNC_AVERAGE",
    "MSG_COMMON_NEPH_INSTANT",
    "MSG_COMMON_NEPH_AVERAGE",
    "MSG_COMMON_PSAP_INSTANT",
    "MSG_COMMON_PSAP_AVERAGE",
    "MSG_COMMON_NEPH_SPANCHECK_PHASE",
    "MSG_IO_INSTANT",
    "MSG_IO_AVG",
    "MSG_IO_STATE_DIGITAL",
    "MSG_CONTAMINATION_BYPASS",
    "MSG_CONTAMINATION_BYPASSMULTI",
    "MSG_CONTAMINATION_UNBYPASS",
    "MSG_CONTAMINATION_UNBYPASSMUTLI",
    "MSG_CONTAMINATION_BYPASSOVERRIDE",
    "MSG_CONTAMINATION_UNBYPASSOVERRIDE",
    "MSG_CONTAMINATION_CONTAMINATE",
    "MSG_CONTAMINATION_CONTAMINATEMULTI",
    "MSG_CONTAMINATION_UNCONTAMINATE",
    "MSG_CONTAMINATION_UNCONTAMINATEMUTLI",
    "MSG_CONTAMINATION_CONTAMINATEOVERRIDE",
    "MSG_CONTAMINATION_UNCONTAMINATEOVERRIDE",
    "MSG_CUTPOINTS_CHANGE_CUTPOINT",
    "MSG_CUTPOINTS_SET_SCANNING",
    "MSG_HUMIDOGRAPH_CHANGE_SETPOINT",
    "MSG_HUMIDOGRAPH_SET_SCANNING",
    "MSG_NOTIFY_CLIENT_TERMINATE",
    "MSG_LOG_SET_INTERVAL_AVG",
    "MSG_LOG_SET_INTERVAL_FLS",
    "MSG_LOG_SET_INTERVAL_MON",
    "MSG_LOG_SET_INTERVAL_ROT",
};
const char *const k_sources[] = {"CPC11", "N11", "A11", "IODEV", "CLIENT", "VAK-CONTROL", "HUMID", ""};

// A sender that registered every tag: the builtins that pick sources by
// tag then take them all.
BOOL any_tag(void *, const char *, const char *)
{
    return TRUE;
}

const CONTROL_outlet k_outlet = {NULL, FUZZ_outlet_send, NULL, FUZZ_outlet_io_set, NULL, any_tag, NULL};

// 2026-12-21 00:00:00 UTC: a start on an hour, as the schedules expect.
constexpr FTIME k_start = 1797811200.0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t skip;
    CONF_node *conf = FUZZ_conf_part(data, size, &skip);
    EVENTAT_init();
    IO_init();
    g_control_outlet = &k_outlet;
    FTIME now = k_start;
    if (BUILTIN_init_with(conf, g_builtin_decls, g_n_builtin_decls, now)) {
        BUILTIN_post_init_at(NULL, now);
        FUZZ_messages(data + skip, data + size, [&](const uint8_t *head, const uint8_t *payload, size_t n) {
            const NETMSG_entry *msg = NETPACK_find_msg_by_name(k_types[head[0] % (sizeof k_types / sizeof k_types[0])]);
            const char *src = k_sources[head[1] % (sizeof k_sources / sizeof k_sources[0])];
            now += head[2] / 10.0;
            std::vector<uint8_t> pds;
            VAKMSG_proc_msg pm;
            if (FUZZ_proc_msg(msg, src, payload, n, false, &pds, &pm)) {
                BUILTIN_distribute_msg_at(NULL, &pm, now);
                IO_message_proc(&pm, NULL);
            }
            BUILTIN_run_at(NULL, now);
            EVENTAT_run(now);
        });
    }
    BUILTIN_cleanup();
    IO_cleanup();
    EVENTAT_cleanup();
    g_control_outlet = NULL;
    CONF_free(conf);
    return 0;
}
