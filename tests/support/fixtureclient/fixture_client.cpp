// A test client on the skeleton with a trivial line protocol: "HELLO" is
// answered "READY", then the instrument streams "V,<value>" lines; "BYE"
// leaves it quiet. Besides its own column it publishes the real inputs of
// its "var" section, executes the real outputs of its "Out" section
// (reporting each on standard error), sets the outputs of its "Set"
// section at start, and logs the registry values of the names in "Watch"
// in its monitor record.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avg.h"
#include "client.h"
#include "diag.h"
#include "io.h"
#include "serialcom.h"
#include "sfmt.h"
#include "util.h"

namespace {

AVG_shifting g_v;
DWORD g_n_reports;
// Latest reported value; MVC stands for none, and get_input() then gives no value.
double g_last = MVC;
double g_report_timeout = 2.0;
IO_real_input_def g_inputs;
IO_real_output_def g_outputs;
// Names and values of the "Set" section, read in pre_init() and kept until post_init() has
// registered the link to send them over.
std::vector<std::pair<std::string, double>> g_sets;
std::string g_watch;
// Tables filled by IO_real_input_build(), used in place of g_lmd and the "V;N" record when
// present, and freed in log_stage_cleanup().
LOG_map_defn *g_lmd_all;
char *g_lrd_all;

// Writes the values as one text: "p;q" with values 1.5 and 2 gives "p=1.5 q=2". Empty names are
// skipped.
BOOL watch_column(void *, LOG_record_var_defn *, SFMT_buffer *bf)
{
    SFMT_copystr(bf, "");
    char name[IO_NAME_SIZE];
    for (int i = 0; UTIL_stringfield(g_watch.c_str(), ";", i, name, sizeof name); i++) {
        if (name[0] == '\0')
            continue;
        SFMT_printfcat(bf, "%s%s=%g", i ? " " : "", name, IO_lookup(name));
    }
    return TRUE;
}

const LOG_map_defn g_lmd[] = {
    {"V", "%.3f", nullptr, LVT_AVG_SHIFTING, &g_v, nullptr, nullptr, nullptr, "value"},
    {"N", "%u", nullptr, LVT_DWORD, &g_n_reports, nullptr, nullptr, nullptr, "reports"},
    {"W", "%s", nullptr, LVT_FUNCTION, nullptr, watch_column, nullptr, nullptr, "watched values"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Not const, because load_tables() may replace the column list of the first entry. Record "a" must
// therefore stay first.
CLIENT_record g_records[] = {
    {"a", "V;N", nullptr},
    {"m", "W", nullptr},
    {nullptr, nullptr, nullptr},
};

// The pointer pd carries a plain integer offset, not an address. With channel "10" and a last
// report of 2.5 the input reads 12.5.
BOOL get_input(const char *, void *pd, double *val)
{
    if (g_last == MVC)
        return FALSE;
    *val = g_last + (double)(intptr_t)pd;
    return TRUE;
}

// Accepts whatever input is configured. Its channel becomes the offset for get_input(), 0 if there
// is none.
void define_input(const IO_define_real_input_in *in, IO_define_real_input_out *out)
{
    out->valid = TRUE;
    out->get = get_input;
    out->get_pd = (void *)(intptr_t)(in->channel ? atoi(in->channel) : 0);
    out->def_fmt = "%.3f";
}

void set_output(double val, const char *name, void *)
{
    VAK_NOTE("Output %s set to %g", name, val);
}

void define_output(const IO_define_real_output_in *, IO_define_real_output_out *out)
{
    out->valid = TRUE;
    out->set = set_output;
}

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    AVG_shift_init(&g_v);
    IO_init();
    IO_real_input_init(&g_inputs);
    IO_real_output_init(&g_outputs);
    IO_real_input_build(&g_inputs, CONF_lookup_tree(local, "var"), define_input, g_lmd, &g_lmd_all, "V;N",
                        &g_lrd_all);
    IO_real_output_build(&g_outputs, CONF_lookup_tree(local, "Out"), define_output);
    const char *t = CONF_lookup(local, "ReportTimeout");
    // Text that is no number reads as 0, so it keeps the default of 2.0 just as zero and negative
    // values do.
    if (t != NULL && atof(t) > 0)
        g_report_timeout = atof(t);
    const char *w = CONF_lookup(local, "Watch");
    g_watch = w ? w : "";
    if (CONF_node *s = CONF_lookup_tree(local, "Set")) {
        for (size_t i = 0; i < s->n_children; i++)
            g_sets.emplace_back(s->children[i]->name, UTIL_atofv(s->children[i]->value));
    }
}

// Static storage starts at zero, so members that main() does not set are null or 0.
CLIENT_def g_def;

// Registers the link with both parts of the I/O before anything is sent over it. A resend is
// requested only if there are outputs to receive it.
void post_init(CONF_node *, CONF_node *, const char *)
{
    IO_register_link(&g_lnk.msg_lnk);
    IO_real_output_register_link(&g_outputs, &g_lnk.msg_lnk);
    for (const auto &s : g_sets)
        IO_set(&g_lnk.msg_lnk, s.first.c_str(), s.second);
    if (g_outputs.count > 0)
        IO_request_resend_real(&g_lnk.msg_lnk);
}

// Reads up to five lines for the answer, so that reports left from an earlier stream, such as
// "V,7", are passed over. A failed read ends the attempt at once.
BOOL start_comms()
{
    SERIALCOM_flush(&g_lnk.sc_lnk, 0.1, -1);
    if (!SERIALCOM_issue_write_string(&g_lnk.sc_lnk, "HELLO\r\n"))
        return FALSE;
    BYTE buf[256];
    for (int tries = 0; tries < 5; tries++) {
        // One byte is held back for the terminating zero.
        long n = SERIALCOM_read_until_string(&g_lnk.sc_lnk, "\r\n", 2.0, -1, buf, sizeof buf - 1);
        if (n < 0)
            return FALSE;
        buf[n] = '\0';
        if (strcmp((const char *)buf, "READY") == 0)
            return TRUE;
    }
    return FALSE;
}

// Takes "V,12.5" but refuses "V," and "V,1x", before any state has changed.
BOOL process_report(const char *line)
{
    if (strncmp(line, "V,", 2) != 0)
        return FALSE;
    char *end;
    double v = strtod(line + 2, &end);
    if (end == line + 2 || *end != '\0')
        return FALSE;
    // Set before the inputs are updated, since get_input() reads it. The value and the count move
    // on even while averaging is off; the average does not.
    g_last = v;
    g_n_reports++;
    if (LOG_avg_averaging(&g_lac))
        AVG_shift_add(&g_v, v);
    IO_real_input_update(&g_inputs, &g_lac);
    IO_real_input_send_instant(&g_inputs, &g_lnk.msg_lnk);
    return TRUE;
}

BOOL instrument_work()
{
    return CLIENT_line_work(g_report_timeout, process_report);
}

// Makes get_input() refuse until the next report, so a value from before the break is not passed
// on as current.
void drop_comms()
{
    g_last = MVC;
}

void clear_avgs()
{
    AVG_shift_clear(&g_v);
    IO_real_input_clear_avg(&g_inputs);
}

// Clearing comes last, as the record and the sent averages both draw on the sums of the period
// just ended.
void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
    IO_real_input_send_avg(&g_inputs, &g_lnk.msg_lnk, t);
    clear_avgs();
}

void write_monitor(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "m", t);
}

// The first wait is 1.0 longer than the report timeout, 3.0 by default, so a pending read can run
// into its own timeout before BYE is written.
void instrument_cleanup()
{
    // A read that the exit flag cut short is still out.
    CLIENT_wait_request(g_report_timeout + 1.0);
    SERIALCOM_write_string_blocking(&g_lnk.sc_lnk, "BYE\r\n", 1.0);
    if (!CLIENT_wait_request(2.0))
        VAK_NOTE("Unable to leave the instrument quiet");
}

// g_def and g_records may still point into the two freed tables, so no record may be written after
// this.
void log_stage_cleanup()
{
    IO_real_input_delete(&g_inputs);
    IO_real_output_delete(&g_outputs);
    IO_cleanup();
    AVG_shift_delete(&g_v);
    free(g_lmd_all);
    free(g_lrd_all);
}

// Falls back to the static map when no combined one was built. It has to run after pre_init(),
// which fills the pointers.
void load_tables()
{
    g_def.lmd = g_lmd_all ? g_lmd_all : g_lmd;
    if (g_lrd_all)
        g_records[0].lrd = g_lrd_all;
}

void pre_init_all(CONF_node *root, CONF_node *local, const char *prefix)
{
    pre_init(root, local, prefix);
    load_tables();
}

const char *const g_groups[] = {"io", "fixture", nullptr};

} // namespace

int main(int argc, char **argv)
{
    g_def.inst_type = "fixture";
    g_def.revision = "!fil;vak2;revision,fixture";
    // Stands until pre_init_all() runs, when load_tables() may put the combined map in its place.
    g_def.lmd = g_lmd;
    g_def.records = g_records;
    g_def.filter_groups = g_groups;
    g_def.pre_init = pre_init_all;
    g_def.post_init = post_init;
    g_def.start_comms = start_comms;
    g_def.instrument_work = instrument_work;
    g_def.drop_comms = drop_comms;
    g_def.message_proc = nullptr;
    g_def.write_monitor = write_monitor;
    g_def.write_avg = write_avg;
    g_def.clear_avgs = clear_avgs;
    g_def.instrument_cleanup = instrument_cleanup;
    g_def.log_stage_cleanup = log_stage_cleanup;
    return CLIENT_main(argc, argv, &g_def);
}
