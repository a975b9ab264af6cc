// A test client on the skeleton's port-less form: no instrument, the shared
// I/O stage, the exit statuses 5 to 8 of the control clients. Its "a"
// record logs the registry values of the names in "Watch" and the count of
// loop passes; on standard error it reports the stages it undoes. With a
// second argument "nolog" it runs without data log and average control.
#include <cstring>
#include <string>

#include "client.h"
#include "diag.h"
#include "io.h"
#include "sfmt.h"
#include "util.h"

namespace {

std::string g_watch;
DWORD g_passes;

BOOL watch_column(void *, LOG_record_var_defn *, SFMT_buffer *bf)
{
    SFMT_copystr(bf, "");
    char name[IO_NAME_SIZE];
    for (int i = 0; UTIL_stringfield(g_watch.c_str(), ";", i, name, sizeof name); i++)
        SFMT_printfcat(bf, "%s%s=%g", i ? " " : "", name, IO_lookup(name));
    return TRUE;
}

const LOG_map_defn g_lmd[] = {
    {"W", "%s", nullptr, LVT_FUNCTION, nullptr, watch_column, nullptr, nullptr, "watched values"},
    {"N", "%u", nullptr, LVT_DWORD, &g_passes, nullptr, nullptr, nullptr, "loop passes"},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const CLIENT_record g_records[] = {
    {"a", "W;N", nullptr},
    {nullptr, nullptr, nullptr},
};

void pre_init(CONF_node *, CONF_node *local, const char *)
{
    const char *w = CONF_lookup(local, "Watch");
    g_watch = w ? w : "";
}

void loop_step()
{
    g_passes++;
}

void write_avg(LOG_file *f, FTIME t)
{
    LOG_write(f, &g_lnk, "a", t);
}

void instrument_cleanup()
{
    VAK_NOTE("Cleanup after %u passes", (unsigned)g_passes);
}

const char *const g_groups[] = {"io", nullptr};

} // namespace

int main(int argc, char **argv)
{
    static CLIENT_def def;
    def.inst_type = "portless";
    def.revision = "!fil;vak2;revision,portless";
    def.lmd = g_lmd;
    def.records = g_records;
    def.filter_groups = g_groups;
    def.pre_init = pre_init;
    def.loop_step = loop_step;
    def.write_avg = write_avg;
    def.instrument_cleanup = instrument_cleanup;
    def.no_port = TRUE;
    def.shared_io = TRUE;
    def.exit_handshake = 5;
    def.exit_io = 6;
    def.exit_log = 7;
    def.exit_avg = 8;
    if (argc > 2 && strcmp(argv[2], "nolog") == 0) {
        def.no_log = TRUE;
        argc = 2;
    }
    return CLIENT_main(argc, argv, &def);
}
