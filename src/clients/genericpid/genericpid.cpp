// Software PID loop between two shared real variables, with relay
// auto-tuning; no instrument port.
#include <cstring>

#include "client.h"
#include "gpid.h"
#include "io.h"
#include "util.h"

namespace {

GPID_state &S = g_gpid;
IO_real_output_def g_ao_var_defs;

FTIME env_now()
{
    return UTIL_ftime();
}

void env_set_out(const char *name, double v)
{
    IO_set(&g_lnk.msg_lnk, name, v);
}

void env_send(NETMSG_type type, DWORD flags, const void *data, size_t sz)
{
    CLIENT_send(type, flags, data, sz);
}

// Called from GPID_tuning_stop, so a tuning stopped early also leaves a record, of the cycles done
// by then.
void env_write_tuning(FTIME t)
{
    LOG_write(&g_logfile, &g_lnk, "t", t);
}

// The initializer is positional: its order must follow the members of GPID_env. GPID_init keeps
// the pointer, which static storage keeps valid for the whole run.
const GPID_env g_env = {env_now, env_set_out, env_send, env_write_tuning};

#define GPID_ROW(name, src, desc) {name, "*+01.4.02e", nullptr, LVT_DOUBLE, src, nullptr, nullptr, nullptr, desc}
const LOG_map_defn g_lmd[] = {
    GPID_ROW("ZPIDI", &S.controller.i_val, "PID integral value"),
    GPID_ROW("ZPIDD", &S.controller.d_val, "PID derivative value"),
    GPID_ROW("ZTUNP", &S.results.params.p, "Tuning results P"),
    GPID_ROW("ZTUNI", &S.results.params.i, "Tuning results I"),
    GPID_ROW("ZTUND", &S.results.params.d, "Tuning results D"),
    GPID_ROW("ZTUNPg", &S.results.stddev.p, "Tuning results stddev P"),
    GPID_ROW("ZTUNIg", &S.results.stddev.i, "Tuning results stddev I"),
    GPID_ROW("ZTUNDg", &S.results.stddev.d, "Tuning results stddev D"),
    {"F", "%04X", "FFFF", LVT_WORD, &g_lac.systemflags, nullptr, nullptr, nullptr, "System flags"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef GPID_ROW

const CLIENT_record g_records[] = {
    {"a", "", nullptr},
    {"m", "F;ZPIDI;ZPIDD", nullptr},
    {"t", "ZTUNP;ZTUNI;ZTUND;ZTUNPg;ZTUNIg;ZTUNDg", nullptr},
    {nullptr, nullptr, nullptr},
};

const char *const g_groups[] = {"io", nullptr};

// A write to the setpoint variable takes the same path as MSG_GENERICPID_SET, so both end in the
// same broadcast. The controller uses the new value at the next PV.
void io_set_aot(double val, const char *, void *)
{
    GPID_change_sp(val);
}

// The definition passed in is not looked at: whatever variable is set up under SPVar drives the
// one setpoint.
void define_aot_var(const IO_define_real_output_in *, IO_define_real_output_out *out)
{
    out->valid = TRUE;
    out->set = io_set_aot;
    out->set_pd = NULL;
}

void pv_channels(const NET_IO_MultiReal *mr)
{
    // Without a configured PV name nothing is fed to the loop, since an empty name would match an
    // unnamed entry.
    if (S.chan_pv[0] == '\0')
        return;
    // The count comes from the message, so it is capped before it is used to index chans.
    DWORD n = mr->n < IO_BATCH_REAL ? mr->n : IO_BATCH_REAL;
    for (DWORD i = 0; i < n; i++) {
        // The batch time, not the local clock, goes along, because it gives the time step of the
        // controller. Outside tuning, two valid entries for the PV in one batch share that time,
        // so the second has a step of 0 and does not move the controller.
        if (strncmp(mr->chans[i].name, S.chan_pv, sizeof mr->chans[i].name) == 0)
            GPID_new_input(mr->chans[i].val, mr->curtime);
    }
}

void message_proc(VAKMSG_proc_msg *pm, void *)
{
    const void *p = pm->pds;
    // Messages that need a payload are ignored when pds is null; reset and tuning stop carry none.
    switch (pm->msg->msg) {
    case MSG_GENERICPID_SET:
        if (p)
            GPID_change_sp(((const NET_GENERICPID_Setpoint *)p)->sp);
        break;
    case MSG_GENERICPID_SET_PARMS:
        if (p)
            GPID_set_params((const NET_GENERICPID_ControllerParams *)p);
        break;
    case MSG_GENERICPID_RESET:
        GPID_reset();
        break;
    case MSG_GENERICPID_TUNING_START:
        if (p)
            GPID_tuning_start((const NET_GENERICPID_TuningRequest *)p);
        break;
    case MSG_GENERICPID_TUNING_STOP:
        GPID_tuning_stop();
        break;
    case MSG_IO_INSTANT:
        if (p)
            pv_channels((const NET_IO_MultiReal *)p);
        break;
    default:
        break;
    }
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    IO_real_output_init(&g_ao_var_defs);
    // Must precede the other GPID calls, as it stores the environment through which they send, and
    // reads the setpoint that post_init announces.
    GPID_init(&g_env, local);
}

void post_init(CONF_node *, CONF_node *local, const char *)
{
    IO_real_output_build(&g_ao_var_defs, CONF_lookup_tree(local, "SPVar"), define_aot_var);
    IO_real_output_register_link(&g_ao_var_defs, &g_lnk.msg_lnk);
    // Setting the setpoint to its own value leaves the loop as it is; it serves to broadcast it,
    // since GPID_init sends nothing. Info and status follow for the same reason, before the shared
    // reals are asked for again.
    GPID_change_sp(S.sp);
    GPID_broadcast_info();
    GPID_broadcast_status();
    IO_request_resend_real(&g_lnk.msg_lnk);
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
}

void instrument_cleanup()
{
    GPID_free();
    IO_real_output_delete(&g_ao_var_defs);
}

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "genericpid";
    def.revision = "!fil;vak2;revision,$Revision: 2592 $ Aug 21 2014 14:24:06";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.pre_init = pre_init;
    def.post_init = post_init;
    def.message_proc = message_proc;
    def.write_monitor = write_monitor;
    def.write_avg = write_avg;
    def.instrument_cleanup = instrument_cleanup;
    def.no_port = TRUE;
    def.shared_io = TRUE;
    def.exit_handshake = 5;
    def.exit_io = 6;
    def.exit_log = 7;
    def.exit_avg = 8;
    return CLIENT_main(argc, argv, &def);
}
