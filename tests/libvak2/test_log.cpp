/*
 * Checks log files from the text of one record up to a series of files that switches, restarts and
 * recovers. Records are described by LOG_map_defn tables; line_for writes one into memory, while
 * the LogFiles tests write through LOG_open, LOG_write and LOG_close into a scratch directory and
 * read the files back. File names carry the second of opening, so several tests wait for the clock
 * to move on. SeriesRun numbers its records, which lets check_series show that none is lost,
 * doubled or out of order across the files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "eventat.h"
#include "log.h"
#include "log_fixture.h"
#include "revision.h"
#include "stderr_capture.h"
#include "util.h"
#include "vakfile.h"
#include "wait_until.h"

using logtest::conf_from;
using logtest::lines_of;
using logtest::list_dir;
using logtest::Msg;
using logtest::slurp;

namespace {

// Gives one extra header line for its variable: n = 0 writes it and a later n ends the list. The
// line break in the text does not reach the file as such: each of its two characters becomes a
// space, as the wanted header shows.
BOOL units_header(void *, size_t n, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    if (n > 0)
        return FALSE;
    SFMT_printf(bf, "!var;%s;Units,none\r\n", var->hdrname);
    return TRUE;
}

const LOG_map_defn g_s11_lmd[] = {
    {"BsG", "*4.2f", nullptr, LVT_VA_DOUBLE, nullptr, nullptr, nullptr, nullptr, "Blue scattering"},
    {"Flags", "%04X", nullptr, LVT_VA_WORD, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Txt", "%s", nullptr, LVT_VA_PTR, nullptr, nullptr, nullptr, units_header, nullptr},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

class LogFiles : public ::testing::Test {
protected:
    std::string dir;
    CONF_node *root = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(VAKFILE_init());
        dir = logtest::make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        VAKFILE_destroy();
        CONF_free(root);
        logtest::remove_tree(dir);
    }
    CONF_node *load(const std::string &extra)
    {
        // Called again in one test, this frees the former tree, so a log using it must be closed
        // first and nodes looked up in it must not be used any more.
        CONF_free(root);
        root = conf_from("Disk;LogDir," + dir + "\nDisk;StationID,xyz\n" + extra);
        return root;
    }
    std::string only_file()
    {
        std::vector<std::string> names = list_dir(dir);
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : names[0];
    }
};

} // namespace

TEST_F(LogFiles, HeaderBlockAndRecordLinesAreExact)
{
    // The last two entries give one header line: !MODEL,tsi 3563 differs from !model,TSI 3563 only
    // in case, and the first is kept.
    load("Global;Site,hill !site;name,Hill top\n"
         "S11;fil;name,S11\n"
         "S11;Model,x !model,TSI 3563\n"
         "S11;Note,y !MODEL,tsi 3563\n");
    CONF_node *local = CONF_lookup_tree(root, "S11");
    LOG_file f;
    ASSERT_TRUE(LOG_init(&f));
    LOG_define_record(&f, "a", "BsG;Flags;Txt", g_s11_lmd, local, TRUE);
    ASSERT_TRUE(LOG_open(&f, root, local, nullptr));
    // The fraction of the time is dropped, so .9 stays in second 1000000000; the CR and LF in the
    // text become one space each, and its comma is kept as it is.
    LOG_write(&f, nullptr, "a", 1000000000.9, 12.5, 0x1f, "he,llo\r\nx");
    // A missing number is written as nines in its format, a null text as an empty column; the cast
    // makes sure a pointer goes through the variable arguments.
    LOG_write(&f, nullptr, "a", 1000000001.0, MVC, 0, (const char *)nullptr);
    LOG_write(&f, nullptr, "b", 1000000002.0, 1.0, 0, "not a record");
    LOG_close(&f);

    std::string name = only_file();
    ASSERT_EQ(name.size(), strlen("S11_20240101T000000Z"));
    EXPECT_EQ(name.substr(0, 4), "S11_");
    const std::vector<std::string> want = {
        "!fil;FileName," + name,
        "!fil;ProcessedBy;S11,vak",
        std::string("!fil;vak2;librev,") + g_libvak2_revision,
        "!fil;version,vak2",
        "!model,TSI 3563",
        "!row;colhdr;S11a,S11a;STN;EPOCH;DateTime;BsG_S11;Flags_S11;Txt_S11",
        "!row;mvc;S11a,S11a;ZZZ;0;9999-99-99T99:99:99Z;9999.99;;",
        "!row;varfmt;S11a,S11a;%s;%u;%04d-%02d-%02dT%02d:%02d:%02dZ;*4.2f;%04X;%s",
        "!site;name,Hill top",
        "!var;BsG_S11;FieldDesc,Blue scattering",
        "!var;DateTime;FieldDesc,Date String (YYYY-MM-DDThh:mm:ssZ)",
        "!var;EPOCH;FieldDesc,Epoch time: seconds from Jan 1 1970",
        "!var;STN;FieldDesc,Station ID code",
        "!var;Txt_S11;Units,none  ",
        "S11a,XYZ,1000000000,2001-09-09T01:46:40Z,  12.50,001F,he,llo  x",
        "S11a,XYZ,1000000001,2001-09-09T01:46:41Z,9999.99,0000,",
    };
    EXPECT_EQ(lines_of(slurp(dir + "/" + name)), want);
}

namespace {

// Read through its address when a record is written, so it must be set before line_for runs.
double g_dval;
bool g_map_ok;

// Returning FALSE marks the value as missing and the column gets 999.9 from the format *3.1f; on
// TRUE the text goes out as it is, though the format is for a number.
BOOL map_text(void *, LOG_record_var_defn *, SFMT_buffer *bf)
{
    if (!g_map_ok)
        return FALSE;
    SFMT_copystr(bf, "fn");
    return TRUE;
}

// A, B_x and C take the arguments of the write call in table order whatever columns the record
// has, D is read from g_dval and E asks map_text.
const LOG_map_defn g_k_lmd[] = {
    {"A", "*1.1f", nullptr, LVT_VA_DOUBLE, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"B_x", "*1.1f", nullptr, LVT_VA_DOUBLE, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"C", "%s", nullptr, LVT_VA_PTR, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"D", "*1.0f", nullptr, LVT_DOUBLE, &g_dval, nullptr, nullptr, nullptr, nullptr},
    {"E", "*3.1f", nullptr, LVT_FUNCTION, nullptr, map_text, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

std::string line_for(const std::string &conf, BOOL prefix, const char *lrd, FTIME t)
{
    CONF_node *root = conf_from("K;fil;name,K\n" + conf);
    CONF_node *local = CONF_lookup_tree(root, "K");
    LOG_file f;
    LOG_init(&f);
    LOG_define_record(&f, "a", lrd, g_k_lmd, local, prefix);
    // This reads the configuration without opening a file, so the record can go to the memory
    // stream instead.
    LOG_open_basename(&f, nullptr, root, local, nullptr);
    char *text = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&text, &len);
    LOG_write_file(&f, mem, "a", t, 1.0, 2.0, "c");
    // text and len are settled only once the stream is closed, and the buffer is then the caller's
    // to free.
    fclose(mem);
    std::string out(text, len);
    free(text);
    LOG_close(&f);
    CONF_free(root);
    return out;
}

} // namespace

TEST(LogRecords, ColumnsFormatsAndMissingValues)
{
    struct Case {
        const char *what;
        std::string conf;
        BOOL prefix;
        const char *lrd;
        double dval;
        bool map_ok;
        FTIME t;
        std::string want;
    };
    const std::string head = "Ka,NIL,100,1970-01-01T00:01:40Z";
    // The order of the columns does not change which argument belongs to which: B_x;A_K gives
    // 2.0,1.0. For the same reason a disabled A_K still uses up 1.0, so B_x stays 2.0. Nines
    // follow the format: *1.0f gives 9 and *3.1f gives 999.9. Where the format asks for numbers
    // but the value is text, 99.9 and 0 are written and the text does not appear.
    const Case cases[] = {
        {"all in table order", "", TRUE, "*", 7, true, 100.9, head + ",1.0,2.0,c,7,fn\n"},
        {"names with and without prefix", "", FALSE, "B_x;A_K", 7, true, 100, head + ",2.0,1.0\n"},
        {"row name also matches", "", TRUE, "E\tA", 7, true, 100, head + ",fn,1.0\n"},
        {"named twice gives two columns", "", TRUE, "A_K A_K", 7, true, 100, head + ",1.0,1.0\n"},
        {"disabled still consumes its argument", "K;var;A_K;enable,0\n", TRUE, "*", 7, true, 100,
         head + ",2.0,c,7,fn\n"},
        {"configured list wins", "K;record;a,C_K;;A_K\n", TRUE, "*", 7, true, 100, head + ",c,1.0\n"},
        {"missing value text from the format", "", TRUE, "D;E", MVC, false, 100, head + ",9,999.9\n"},
        {"configured missing value text", "K;var;D_K;mvc,NA\n", TRUE, "D", MVC, true, 100, head + ",NA\n"},
        {"configured format", "K;var;D_K;format,*03.1f\n", TRUE, "D", 7, true, 100, head + ",007.0\n"},
        {"format that does not fit the type", "K;var;C_K;format,*2.1f %d\n", TRUE, "C", 7, true, 100,
         head + ",99.9 0\n"},
        {"only disabled names", "K;var;A_K;enable,no\n", TRUE, "A_K", 7, true, 100, ""},
        {"undefined names", "", TRUE, "nothing here", 7, true, 100, ""},
        {"empty list", "K;record;a,;\n", TRUE, "", 7, true, 100, ""},
    };
    for (const Case &c : cases) {
        g_dval = c.dval;
        g_map_ok = c.map_ok;
        std::string got;
        capture_stderr([&] { got = line_for(c.conf, c.prefix, c.lrd, c.t); });
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(LogRecords, UndefinedNamesAreReportedAndAnEmptyListIsNone)
{
    const struct {
        const char *lrd;
        const char *note; // nullptr: no undefined-variable note at all
    } cases[] = {
        {"A_K Zz", "Record defintion for a referencing an undefined variable Zz"},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        std::string err = capture_stderr([&] { line_for("", TRUE, c.lrd, 100); });
        if (c.note)
            EXPECT_NE(err.find(c.note), std::string::npos) << c.lrd << ": " << err;
        else
            EXPECT_EQ(err.find("undefined variable"), std::string::npos) << c.lrd << ": " << err;
    }
}

TEST(LogSeries, EnableLoggingAndDirectories)
{
    struct Case {
        const char *conf;
        const char *db;
        bool enabled;
        const char *dir_prefix;
    };
    // Without LogDir the path is $DB or else /ovt/db, then stn, the station in lower case, and
    // log. A relative LogDir goes below $VAK2 and an absolute one is used as it is. For
    // EnableLogging 2.5 counts as on like TRUE and t, while 0, no and FALSE turn it off; left out,
    // it is on.
    const Case cases[] = {
        {"", nullptr, true, "/ovt/db/stn/xyz/log/K_"},
        {"K;EnableLogging,TRUE\n", "/data", true, "/data/stn/xyz/log/K_"},
        {"K;EnableLogging,t\n", nullptr, true, "/ovt/db/stn/xyz/log/K_"},
        {"K;EnableLogging,2.5\n", nullptr, true, "/ovt/db/stn/xyz/log/K_"},
        {"K;EnableLogging,FALSE\n", nullptr, false, "/ovt/db/stn/xyz/log/K_"},
        {"K;EnableLogging,no\n", nullptr, false, "/ovt/db/stn/xyz/log/K_"},
        {"K;EnableLogging,0\nDisk;LogDir,/nonexistent/abs\n", nullptr, false, "/nonexistent/abs/K_"},
        {"Disk;LogDir,rel/log\n", nullptr, true, "/nonexistent-vak2/rel/log/K_"},
    };
    setenv("VAK2", "/nonexistent-vak2", 1);
    for (const Case &c : cases) {
        if (c.db)
            setenv("DB", c.db, 1);
        else
            unsetenv("DB");
        CONF_node *root = conf_from(std::string("Disk;StationID,XyZ\nK;fil;name,K\n") + c.conf);
        LOG_file f;
        LOG_init(&f);
        std::string err;
        BOOL ok = TRUE;
        // The directories are expected not to exist, so the open fails, but f.filename is already
        // filled in and shows the path. The open is tried even with EnableLogging off.
        err = capture_stderr([&] { ok = LOG_open(&f, root, CONF_lookup_tree(root, "K"), nullptr); });
        EXPECT_FALSE(ok) << c.conf;
        EXPECT_EQ(std::string(f.filename).rfind(c.dir_prefix, 0), 0u) << c.conf << " " << f.filename;
        EXPECT_NE(err.find(std::string("Unable to open log file \"") + f.filename + "\": "), std::string::npos)
            << err;
        EXPECT_STREQ(f.stncode_u, "XYZ");
        LOG_close(&f);
        LOG_init(&f);
        LOG_open_basename(&f, nullptr, root, CONF_lookup_tree(root, "K"), nullptr);
        EXPECT_EQ(f.info.enabled != 0, c.enabled) << c.conf;
        EXPECT_EQ(f.fh, -1);
        LOG_close(&f);
        CONF_free(root);
    }
    unsetenv("DB");
    unsetenv("VAK2");
}

namespace {

struct SeriesRun {
    LOG_file f;
    int written = 0;
    // A failed ASSERT_TRUE returns from open only, not from the test that called it.
    void open(CONF_node *root)
    {
        LOG_init(&f);
        LOG_define_record(&f, "a", "BsG;Flags;Txt", g_s11_lmd, CONF_lookup_tree(root, "S11"), TRUE);
        ASSERT_TRUE(LOG_open(&f, root, CONF_lookup_tree(root, "S11"), nullptr));
    }
    void write()
    {
        // The cast matters: BsG is read from the variable arguments as a double, and an int in its
        // place would be misread. written also sets the time, so record 5 carries 1000000005.
        LOG_write(&f, nullptr, "a", 1000000000.0 + written, (double)written, 0, "r");
        written++;
    }
};

// Every file: one header block at its top, then only record lines; all
// records written, in order, across the files.
void check_series(const std::string &dir, int n_records)
{
    std::vector<std::string> records;
    // list_dir gives sorted names and the time in them has a fixed width, so the files are read
    // from the oldest to the newest.
    for (const std::string &name : list_dir(dir)) {
        std::vector<std::string> lines = lines_of(slurp(dir + "/" + name));
        ASSERT_FALSE(lines.empty()) << name;
        EXPECT_EQ(lines[0], "!fil;FileName," + name);
        bool in_header = true;
        for (size_t i = 1; i < lines.size(); i++) {
            if (lines[i][0] == '!') {
                EXPECT_TRUE(in_header) << name << ": header line after records: " << lines[i];
                EXPECT_NE(lines[i].rfind("!fil;FileName,", 0), 0u) << name << ": second header block";
            } else {
                in_header = false;
                records.push_back(lines[i]);
            }
        }
    }
    ASSERT_EQ((int)records.size(), n_records);
    for (int i = 0; i < n_records; i++) {
        char want[64];
        snprintf(want, sizeof want, "S11a,XYZ,%d,", 1000000000 + i);
        EXPECT_EQ(records[i].rfind(want, 0), 0u) << records[i];
    }
}

} // namespace

TEST_F(LogFiles, SwitchesWithinOneSecondLoseNothing)
{
    load("S11;fil;name,S11\n");
    SeriesRun run;
    run.open(root);
    time_t first = time(nullptr);
    for (int i = 0; i < 6; i++) {
        run.write();
        run.write();
        // Within the second of the current file there is no new name to move to; the switch still
        // returns TRUE and the records go on in the same file.
        EXPECT_TRUE(LOG_switch(&run.f, time(nullptr)));
    }
    run.write();
    time_t last = time(nullptr);
    LOG_close(&run.f);
    EXPECT_LE(list_dir(dir).size(), (size_t)(last - first + 1));
    check_series(dir, run.written);
}

TEST_F(LogFiles, RestartWithinOneSecondAppends)
{
    load("S11;fil;name,S11\n");
    // Both runs start right after a second begins; a loaded machine may
    // still push one past it, so a few tries are allowed, but never a skip.
    for (int attempt = 0; attempt < 10; attempt++) {
        logtest::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const time_t before = time(nullptr);
        while (time(nullptr) == before)
            usleep(1000);
        time_t t0 = time(nullptr);
        SeriesRun run;
        run.open(root);
        run.write();
        run.write();
        LOG_close(&run.f);
        int done = run.written;
        SeriesRun again;
        // The second run goes on with the numbering, so check_series sees both as one row of
        // records.
        again.written = done;
        again.open(root);
        again.write();
        LOG_close(&again.f);
        // If the second has passed, the two runs may have had different names and the try proves
        // nothing.
        if (time(nullptr) != t0)
            continue;
        ASSERT_EQ(list_dir(dir).size(), 1u);
        check_series(dir, again.written);
        return;
    }
    FAIL() << "two runs never fell into one second";
}

TEST_F(LogFiles, SwitchToNewSecondStartsNewFileAndFailureIsReportedOnce)
{
    load("S11;fil;name,S11\n");
    SeriesRun run;
    run.open(root);
    run.write();
    time_t t0 = time(nullptr);
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t0; }));
    // A time of 0 stands for now.
    EXPECT_TRUE(LOG_switch(&run.f, 0));
    run.write();
    EXPECT_EQ(list_dir(dir).size(), 2u);

    // A directory that vanished: one message for a run of failures, and
    // the records stay in the current file.
    std::string saved = run.f.basename;
    // The next name is built from basename, so changing it makes the coming switches fail while
    // the open file is untouched.
    snprintf(run.f.basename, sizeof run.f.basename, "%s/gone/S11", dir.c_str());
    std::string err = capture_stderr([&] {
        for (int i = 0; i < 3; i++) {
            time_t t = time(nullptr);
            ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t; }));
            EXPECT_FALSE(LOG_switch(&run.f, 0));
            run.write();
        }
    });
    size_t first = err.find("Unable to switch to log file \"" + dir + "/gone/S11_");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("Unable to switch to log file", first + 1), std::string::npos) << err;
    EXPECT_TRUE(run.f.problem_switching);
    snprintf(run.f.basename, sizeof run.f.basename, "%s", saved.c_str());
    time_t t1 = time(nullptr);
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t1; }));
    EXPECT_TRUE(LOG_switch(&run.f, 0));
    EXPECT_FALSE(run.f.problem_switching);
    run.write();
    LOG_close(&run.f);
    // The start, the first switch and the last one made a file each; the three failed switches
    // left none.
    EXPECT_EQ(list_dir(dir).size(), 3u);
    check_series(dir, run.written);
}

namespace {

std::string name_for(const std::string &dir, time_t t)
{
    char name[256];
    LOG_filenamefortime((dir + "/S11").c_str(), t, name);
    return name;
}

bool put_file(const std::string &path, const std::string &text)
{
    FILE *pf = fopen(path.c_str(), "w");
    if (pf == nullptr)
        return false;
    fputs(text.c_str(), pf);
    return fclose(pf) == 0;
}

// Puts the FileName line for another file in place of the first line of text, which must contain a
// line break: without one, find gives npos and substr throws.
std::string with_first_line(const std::string &text, const std::string &name)
{
    return "!fil;FileName," + name.substr(name.rfind('/') + 1) + text.substr(text.find('\n'));
}

} // namespace

// An earlier file of the series under the name the series takes next (the
// clock stepped back onto its second): no record joins its cut last line,
// and a file whose header block is not this series' whole block takes none.
TEST_F(LogFiles, NoRecordJoinsACutLineOfAnEarlierFile)
{
    load("S11;fil;name,S11\n");
    // Where the earlier file was cut off: in its last record, within its header block, or nowhere.
    enum Cut { RECORD, HEADER, NONE };
    const struct {
        Cut cut;
        bool by_switch;
    } cases[] = {{RECORD, false}, {RECORD, true}, {HEADER, false}, {HEADER, true}, {NONE, false}, {NONE, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "cut " << c.cut << (c.by_switch ? ", at a switch" : ", at the start"));
        logtest::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        // A file as the series writes it: its header block and a record.
        SeriesRun model;
        model.open(root);
        model.write();
        LOG_close(&model.f);
        const std::string model_path = dir + "/" + only_file();
        const std::string whole = slurp(model_path);
        ASSERT_EQ(unlink(model_path.c_str()), 0);

        SeriesRun run;
        // Starting at 100 tells these records from the one the model wrote, number 0.
        run.written = 100;
        std::string started;
        if (c.by_switch) {
            run.open(root);
            started = run.f.filename;
            // The names prepared below begin at the present second, so waiting keeps the file just
            // started out of them.
            ASSERT_TRUE(vaktest::wait_until([&] { return name_for(dir, time(nullptr)) != started; }));
        }
        // The names of the next seconds, so that the series meets one
        // whenever it opens.
        std::map<std::string, std::string> prepared;
        const time_t t = time(nullptr);
        for (int k = 0; k < 4; k++) {
            const std::string path = name_for(dir, t + k);
            std::string text = with_first_line(whole, path);
            // The cut record has no line break at its end. The cut header is kept up to its first
            // !var; line, of which just !var;Bs remains.
            if (c.cut == RECORD)
                text += "S11a,XYZ,1000000001,2001-09-09T01:4";
            else if (c.cut == HEADER)
                text = text.substr(0, text.find("!var;")) + "!var;Bs";
            prepared[path] = text;
            ASSERT_TRUE(put_file(path, text));
        }
        if (c.by_switch)
            ASSERT_TRUE(LOG_switch(&run.f, 0));
        else
            run.open(root);
        run.write();
        run.write();
        LOG_close(&run.f);

        const std::string records = "S11a,XYZ,1000000100,2001-09-09T01:48:20Z, 100.00,0000,r\n"
                                    "S11a,XYZ,1000000101,2001-09-09T01:48:21Z, 101.00,0000,r\n";
        int homes = 0;
        // A file here is one of three: a prepared one, untouched or added to; the one the run had
        // before its switch; or a new one, allowed only for a cut header.
        for (const std::string &name : list_dir(dir)) {
            const std::string path = dir + "/" + name, got = slurp(path);
            auto it = prepared.find(path);
            if (it != prepared.end()) {
                if (got == it->second)
                    continue;
                EXPECT_NE(c.cut, HEADER) << name << " was appended to:\n" << got;
                // A cut record is first ended with a line break, so the new records start on a
                // line of their own; a whole file is continued directly.
                EXPECT_EQ(got, it->second + (c.cut == RECORD ? "\n" : "") + records) << name;
                homes++;
            } else if (path == started) {
                EXPECT_EQ(got.find("\nS11a,"), std::string::npos) << got;
            } else {
                EXPECT_EQ(c.cut, HEADER) << name;
                // The search for a line break followed by S11a, finds the first record, and the +
                // 1 keeps the break, so the header block is taken whole.
                EXPECT_EQ(got, with_first_line(whole.substr(0, whole.find("\nS11a,") + 1), path) + records) << name;
                homes++;
            }
        }
        EXPECT_EQ(homes, 1);
    }
}

// The retry of a failed file comes at the first record once the retry
// interval has passed or is about to (records are due every interval, at
// moments that vary by a second), and the series says it writes again as
// soon as that record is on disk. /dev/full stands in for a full disk.
TEST_F(LogFiles, RetryComesAtTheFirstRecordOnceTheIntervalHasNearlyPassed)
{
    // 1:00 is an interval of 60 s like 60. A retry 59.5 s after the last one counts as near
    // enough, as does 0.9 s for an interval of 1 s, but half an interval does not.
    const struct {
        const char *interval;
        double ago;
        bool retries;
    } cases[] = {{"60", 59.5, true}, {"1:00", 61.0, true}, {"60", 30.0, false}, {"1", 0.5, false}, {"1", 0.9, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "interval " << c.interval << ", last retry " << c.ago << " s ago");
        logtest::remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        load(std::string("Disk;LogRetryInterval,") + c.interval + "\nS11;fil;name,S11\n");
        const time_t t = time(nullptr);
        std::vector<std::string> full;
        for (int k = 0; k < 3; k++) {
            full.push_back(name_for(dir, t + k));
            // Opening through the link works and writing fails with no space left, for whichever
            // of the three seconds the run opens in.
            ASSERT_EQ(symlink("/dev/full", full.back().c_str()), 0);
        }
        SeriesRun run;
        std::string err = capture_stderr([&] {
            run.open(root);
            // The failure may become known only some time after open returns, so it is waited for.
            ASSERT_TRUE(vaktest::wait_until([&] { return VAKFILE_failed(run.f.fh) == TRUE; }));
            // Setting the last retry to now keeps the next write from retrying, so record 0 goes
            // to the failed file.
            run.f.last_reopen = UTIL_ftime();
            run.write();
        });
        const std::string failed = run.f.filename;
        ASSERT_NE(err.find("Log file " + failed.substr(failed.rfind('/') + 1) + " failed"), std::string::npos)
            << err;
        // With the links gone a new open no longer leads to the full device, and waiting for the
        // next second gives it a name other than the failed one.
        for (const std::string &p : full)
            ASSERT_EQ(unlink(p.c_str()), 0);
        ASSERT_TRUE(vaktest::wait_until([&] { return name_for(dir, time(nullptr)) != failed; }));

        run.f.last_reopen = UTIL_ftime() - c.ago;
        err = capture_stderr([&] { run.write(); });
        const std::string now_in = run.f.filename;
        const std::string name = now_in.substr(now_in.rfind('/') + 1);
        if (c.retries) {
            EXPECT_NE(now_in, failed);
            // Said at once, not at a later record or flush.
            EXPECT_NE(err.find("Log records written again, to " + name), std::string::npos) << err;
            std::vector<std::string> lines = lines_of(slurp(now_in));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "!fil;FileName," + name);
            // Record 0 was written while the file had failed; the one that triggers the retry is
            // number 1 and must be in the new file.
            EXPECT_EQ(lines.back().rfind("S11a,XYZ,1000000001,", 0), 0u) << lines.back();
        } else {
            EXPECT_EQ(now_in, failed);
            EXPECT_EQ(err.find("written again"), std::string::npos) << err;
        }
        // A switch into a sound file: said at its first record, not at a
        // flush before it.
        if (!c.retries) {
            ASSERT_TRUE(vaktest::wait_until([&] { return name_for(dir, time(nullptr)) != failed; }));
            err = capture_stderr([&] {
                ASSERT_TRUE(LOG_switch(&run.f, 0));
                LOG_flush(&run.f);
            });
            EXPECT_EQ(err.find("written again"), std::string::npos) << err;
            err = capture_stderr([&] { run.write(); });
            EXPECT_NE(err.find("Log records written again, to "), std::string::npos) << err;
        }
        LOG_close(&run.f);
    }
}

// A file of the series that never took a byte, left by an instance that
// could not remove it, goes at the next start; nothing else does.
TEST_F(LogFiles, EmptyFilesOfTheSeriesGoAtTheStart)
{
    load("S11;fil;name,S11\n");
    // Only an empty file with the exact series name and time goes. The others stay: one has text,
    // one is of series S11X, one has no time, one has an ending after it, and one has a time
    // without the T.
    const struct {
        const char *name;
        const char *text;
        bool stays;
    } files[] = {
        {"S11_20200101T000000Z", "", false},
        {"S11_20200101T000001Z", "!fil;FileName,S11_20200101T000001Z\n", true},
        {"S11X_20200101T000000Z", "", true},
        {"S11_notes", "", true},
        {"S11_20200101T000000Z.bak", "", true},
        {"S11_2020010100000000Z", "", true},
    };
    for (const auto &f : files)
        ASSERT_TRUE(put_file(dir + "/" + f.name, f.text));
    SeriesRun run;
    run.open(root);
    run.write();
    const std::string own = run.f.filename;
    LOG_close(&run.f);
    std::vector<std::string> want = {own.substr(own.rfind('/') + 1)};
    for (const auto &f : files)
        if (f.stays)
            want.push_back(f.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir), want);
}
