// The catalogue generator refuses malformed declarations with their place,
// so that such a declaration fails the build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A status of -1 means that the generator could not be started or did not end by a normal exit.
// The text holds standard output and standard error together.
struct GenResult {
    int status;
    std::string out;
};

// Each test gets a temporary directory of its own, which holds the input files and receives the
// generated ones. A test writes its inputs with write(), then calls run() and examines the exit
// status, the messages or the generated source.
class NetdsGen : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/netds_gen_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string &name, const std::string &text)
    {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the generator can read it. Earlier contents of the same name are
        // replaced.
        std::ofstream(dir + "/" + name) << text;
    }
    GenResult run(const std::string &headers)
    {
        // The headers are inserted unquoted on purpose of the shell splitting them: one string may
        // carry several paths separated by spaces. The error stream is redirected because popen
        // reads standard output alone.
        std::string cmd = std::string(VAK_NETDS_GEN) + " " + dir + " " + dir + "/undescribed.txt test " + headers +
                          " 2>&1";
        GenResult r{-1, ""};
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return r;
        char buf[512];
        size_t n;
        // The output is read to its end before pclose waits for the process; otherwise a generator
        // with much to say could block on a full pipe.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        int st = pclose(p);
        // pclose returns a wait status, from which the exit code has to be extracted.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }
};

// The first row ties a message to NET_A_One, so that structure must be either declared in a.h or
// listed as undescribed. The second carries no payload and needs neither.
const char *k_rows = "NETMSG_DECL(MSG_A_ONE, NET_A_One, \"a\", \"status\")\n"
                     "NETMSG_DECL(MSG_A_TWO, NONE, \"*\")\n";

} // namespace

TEST_F(NetdsGen, MalformedDeclarationsFailWithTheirPlace)
{
    struct Case {
        const char *what;
        std::string header;    // a.h
        std::string listed;    // undescribed.txt
        std::string want;      // in the output
    };
    const std::string ok_struct = "struct NET_A_One {\n    int i; // x\n};\n";
    const Case cases[] = {
        {"missing semicolon", "struct NET_A_One {\n    int i // x\n};\n", "", "a.h:2: error:"},
        {"unknown type", "struct NET_A_One {\n    int i;\n    quux q;\n};\n", "", "a.h:3: error: field q: unknown type"},
        {"platform long", "struct NET_A_One {\n    long l;\n};\n", "", "a.h:2: error: field l: platform type 'long'"},
        {"platform size_t", "struct NET_A_One {\n    size_t n[4];\n};\n", "", "a.h:2: error: field n: platform type"},
        {"text without count", "struct NET_A_One {\n    STRING s;\n};\n", "", "a.h:2: error: text field s"},
        {"two dimensions", "struct NET_A_One {\n    int m[2][3];\n};\n", "", "a.h:2: error: field m: only one"},
        {"two fields on a line", "struct NET_A_One {\n    int a; int b;\n};\n", "", "a.h:2: error:"},
        {"duplicate field", "struct NET_A_One {\n    int a;\n    int a;\n};\n", "", "a.h:3: error: field a declared twice"},
        {"unclosed structure", "struct NET_A_One {\n    int a;\n", "", "a.h:1: error:"},
        {"stray text", ok_struct + "typedef int X;\n", "", "a.h:4: error: unexpected text"},
        {"payload neither declared nor listed", "", "", "rows.h:1: error: message MSG_A_ONE carries NET_A_One"},
        {"listed and declared", ok_struct, "# waiting\nNET_A_One\n",
         "undescribed.txt:2: error: NET_A_One is declared at"},
        {"nested type still listed", ok_struct + "struct NET_A_Two {\n    NET_A_Pending p;\n};\n", "NET_A_Pending\n",
         "a.h:5: error: field p nests NET_A_Pending"},
    };
    for (const Case &c : cases) {
        // The directory is shared by all cases of the test, so the three files are rewritten each
        // time; a leftover from the previous case could cause the wrong error.
        write("rows.h", k_rows);
        write("a.h", c.header);
        write("undescribed.txt", c.listed);
        GenResult r = run(dir + "/rows.h " + dir + "/a.h");
        // Exactly 1 is required: a crash yields -1 and a command the shell cannot find yields 127,
        // and neither counts as a refusal.
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.what << ": " << r.out;
    }
    // None of these rows carries a payload, so an empty a.h is enough and the error must come from
    // the row itself. In the last one the doubled backslash puts a backslash and a zero digit into
    // the file, not a NUL byte.
    const char *bad_rows[][2] = {
        {"NETMSG_DECL(MSG_A_TWO, NONE)\n", "rows.h:1: error: message MSG_A_TWO has no group entry"},
        {"NETMSG_DECL(MSG_A_TWO, NONE, \"\")\n", "rows.h:1: error: empty group entry"},
        {"NETMSG_DECL(MSG_A_TWO, NONE, \"*\")\nNETMSG_DECL(MSG_A_TWO, NONE, \"*\")\n", "rows.h:2: error: message MSG_A_TWO declared twice"},
        {"NETMSG_DECL(MSG_A_TWO, NONE, \"a\\0b\")\n", "rows.h:1: error: escapes"},
    };
    for (auto &br : bad_rows) {
        write("rows.h", br[0]);
        write("a.h", "");
        write("undescribed.txt", "");
        GenResult r = run(dir + "/rows.h " + dir + "/a.h");
        EXPECT_EQ(r.status, 1) << br[0];
        EXPECT_NE(r.out.find(br[1]), std::string::npos) << br[0] << ": " << r.out;
    }
}

TEST_F(NetdsGen, WellFormedDeclarationsGenerate)
{
    write("rows.h", k_rows);
    // One field for each mapping checked below: an unsigned short, an array of an enumeration
    // based on DWORD, which is described as an array of unsigned integers, and a text.
    write("a.h", "enum NET_A_Kind : DWORD { NET_A_K0 = 0 };\n"
                 "struct NET_A_One {\n    unsigned short u; // x\n    NET_A_Kind k[2];\n    STRING s[4];\n};\n");
    write("undescribed.txt", "");
    GenResult r = run(dir + "/rows.h " + dir + "/a.h");
    EXPECT_EQ(r.status, 0) << r.out;
    std::ifstream in(dir + "/ds_desc.cpp");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("{NETDSD_FT_A_UINT, \"k\""), std::string::npos);
    EXPECT_NE(text.find("{NETDSD_FT_USHORT, \"u\""), std::string::npos);
    EXPECT_NE(text.find("{NETDSD_FT_STRING, \"s\""), std::string::npos);
}

// The library's own declarations pass as they stand.
TEST_F(NetdsGen, ShippedDeclarationsPass)
{
    // The shell expands the *.h pattern, so a new header in that directory is included without a
    // change here. Generated files go to the temporary directory, not beside the shipped
    // declarations.
    std::string cmd = std::string(VAK_NETDS_GEN) + " " + dir + " " + VAK_NETDS_DIR + "/undescribed.txt test " +
                      VAK_NETDS_DIR + "/*.h 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
