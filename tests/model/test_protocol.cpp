// The program through its pipes: the path line, case lines, answer lines,
// case files and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test runs the model as a child process in a temporary directory, sends the parameter file's
// path and then case lines, and checks the answers, the exit status and, in some tests, the files
// left behind. Model owns the child and the parent's pipe ends; TempDir owns the directory. Tests
// declare the TempDir before the Model, so destruction in reverse order ends the child before its
// directory is removed. Input must be closed before finish(), because the child is expected to run
// until its input ends.
const char *const MODEL = VAK_BIN_DIR "/vak2.dmtmodel";
const char *const SHIPPED = VAK_SOURCE_DIR "/etc/dmtmodel_default.inp";
const char *const CLIENT_CASE = "8.333333E-06, 1.000000E+01, 1.013250E+05, 2.981500E+02, 2.981500E+02, 3.061500E+02, 'nul'\n";

// A model run in its own working directory, with its standard input and
// output on pipes and its standard error, when named, in a file there.
struct Model {
    // -1 means no child to signal or reap; in and out use -1 in the same way for a closed end.
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string buf;

    explicit Model(const std::string &cwd, const char *errfile = nullptr)
    {
        int pin[2], pout[2];
        if (pipe(pin) != 0 || pipe(pout) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(pin[0], 0);
            dup2(pout[1], 1);
            // The child must drop its own copy of the write end pin[1], or its standard input
            // would never reach an end.
            close(pin[0]);
            close(pin[1]);
            close(pout[0]);
            close(pout[1]);
            // The directory changes before errfile is opened, so a relative name lands in cwd.
            // _exit leaves without flushing stdio buffers copied from the test process.
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            if (errfile) {
                int fd = open(errfile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || dup2(fd, 2) < 0)
                    _exit(127);
                close(fd);
            }
            execl(MODEL, MODEL, (char *)nullptr);
            _exit(127);
        }
        // With the parent's copy of pout[1] closed, the child's exit ends the output; otherwise
        // read() would never return 0 and line() would wait out its deadline.
        close(pin[0]);
        close(pout[1]);
        in = pin[1];
        out = pout[0];
    }
    ~Model()
    {
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        // The guard matters: kill(-1, SIGKILL) would signal every process the user may signal.
        // After finish() pid is -1 again, so nothing is killed twice.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void send(const std::string &s)
    {
        // A fatal assertion returns only from send(), so the calling test goes on after a failed
        // write.
        ASSERT_EQ(write(in, s.data(), s.size()), (ssize_t)s.size());
    }
    void close_input()
    {
        // Resetting the descriptor keeps the destructor from closing a number that may have been
        // reused since.
        close(in);
        in = -1;
    }

    // The next line, or "" when none came before the deadline or the end.
    std::string line(int seconds = 30)
    {
        // The deadline is fixed once, so output that trickles in cannot extend it.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            // Buffered text is searched before any read, since one read may bring several lines.
            // With "a\nb" in buf this returns "a" and keeps "b" for the next call.
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return l;
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return "";
            pollfd p = {out, POLLIN, 0};
            // A timeout or an interrupted poll goes round again; the time left is then recomputed
            // and ends the loop when it is used up.
            if (poll(&p, 1, left) <= 0)
                continue;
            char tmp[256];
            ssize_t n = read(out, tmp, sizeof tmp);
            if (n <= 0)
                return "";
            buf.append(tmp, (size_t)n);
        }
    }

    // Everything up to the end of output, then the exit status.
    int finish(std::string *rest)
    {
        for (std::string l; !(l = line()).empty();)
            *rest += l + "\n";
        int st = 0;
        waitpid(pid, &st, 0);
        // The child is reaped, so its number may be reused; the destructor must not signal it.
        pid = -1;
        // A child ended by a signal gives -1, which cannot match the statuses 0 and 1 that the
        // tests expect.
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Lists direct entries only, a subdirectory by its name. A directory that cannot be opened gives
// an empty set.
std::set<std::string> list_dir(const std::string &path)
{
    std::set<std::string> names;
    DIR *d = opendir(path.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array.
        char p[] = "/tmp/dmtmodelXXXXXX";
        path = mkdtemp(p);
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
    }
    std::set<std::string> files() const { return list_dir(path); }
    // Replaces a file of the same name and returns the full path, ready to be sent as the model's
    // first line.
    std::string write(const std::string &name, const std::string &body) const
    {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "w");
        fputs(body.c_str(), f);
        fclose(f);
        return p;
    }
};

// Reads the leading number and ignores text after it. Without a number the failure is recorded but
// the test continues with 0, so an absent answer also fails the range checks of the callers.
double number(const std::string &l)
{
    char *end;
    double v = strtod(l.c_str(), &end);
    EXPECT_NE(end, l.c_str()) << l;
    return v;
}

// The shipped parameter file with its line n replaced.
std::string shipped_with(int n, const std::string &text)
{
    FILE *f = fopen(SHIPPED, "r");
    std::string out;
    char buf[512];
    for (int k = 1; f && fgets(buf, sizeof buf, f); k++)
        out += k == n ? text + "\n" : std::string(buf);
    if (f)
        fclose(f);
    return out;
}

} // namespace

TEST(ModelProtocol, AnswersEachCaseAtOnceAndEndsWithItsInput)
{
    TempDir dir;
    Model m(dir.path);
    // The blanks after the path must not be taken as part of the file name.
    m.send(std::string(SHIPPED) + "   \n");
    m.send(CLIENT_CASE);
    // The answer comes while the input is still open: it was flushed.
    std::string first = m.line();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], ' ');
    double ss = number(first);
    EXPECT_GT(ss, 0.1);
    EXPECT_LT(ss, 2.0);

    // A line that is no case is skipped without an answer; a case split over
    // two lines is read as one.
    m.send("hello\n");
    m.send("8.333333E-06, 1.000000E+01, 1.013250E+05,\n2.981500E+02, 2.981500E+02, 3.061500E+02, 'nul'\n");
    std::string second = m.line();
    // The same case need only agree within 2 percent: for ss = 0.68 that allows 0.0136 either way.
    // Had "hello" been answered, that answer would be read here instead.
    EXPECT_NEAR(number(second), ss, 0.02 * ss);
    m.close_input();
    std::string rest;
    EXPECT_EQ(m.finish(&rest), 0);
    EXPECT_EQ(rest, "");
    EXPECT_TRUE(dir.files().empty()); // 'nul' writes no files
}

TEST(ModelProtocol, FailuresOfTheParameterFileAndTheInput)
{
    TempDir dir;
    // A path with no cases after it is a normal end, status 0. A parameter file that cannot be
    // used gives 1 and no answer, even though a case follows it.
    struct Case {
        const char *what;
        std::string input;
        int status;
    } cases[] = {
        {"no input at all", "", 1},
        {"only the path", std::string(SHIPPED) + "\n", 0},
        {"missing parameter file", "/nonexistent/dmtmodel.inp\n" + std::string(CLIENT_CASE), 1},
        {"malformed parameter file", dir.write("bad.inp", shipped_with(11, "fifty twenty")) + "\n" + CLIENT_CASE, 1},
        {"short parameter file", dir.write("short.inp", "F\n\n1 1\n") + "\n" + CLIENT_CASE, 1},
    };
    for (const Case &c : cases) {
        Model m(dir.path);
        m.send(c.input);
        m.close_input();
        std::string out;
        EXPECT_EQ(m.finish(&out), c.status) << c.what;
        EXPECT_EQ(out, "") << c.what;
    }
}

TEST(ModelProtocol, RefusedCasesStillAnswerWithTheMissingValue)
{
    TempDir dir;
    struct Case {
        const char *what;
        int line;
        const char *text;
    } cases[] = {
        {"three axial nodes", 11, "3 20"},
        {"no iteration limit", 19, "0"},
    };
    for (const Case &c : cases) {
        std::string par = dir.write("refuse.inp", shipped_with(c.line, c.text));
        Model m(dir.path);
        // Two cases go in, so two missing values must come out: a refusal is an answer for each
        // case and leaves the exit status at 0.
        m.send(par + "\n" + CLIENT_CASE + CLIENT_CASE);
        m.close_input();
        std::string out;
        EXPECT_EQ(m.finish(&out), 0) << c.what;
        EXPECT_EQ(out, " 9.99900000E-99\n 9.99900000E-99\n") << c.what;
    }
}

TEST(ModelProtocol, CaseFilesStayInTheWorkingDirectory)
{
    TempDir outer;
    // The model runs one level below outer, so a file written through "../" would show up in
    // outer's listing.
    std::string work = outer.path + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    Model m(work);
    m.send(std::string(SHIPPED) + "\n");
    m.send("8.333333E-06, 10, 101325, 298.15, 298.15, 306.15, '../x.dat'\n");
    m.send("8.333333E-06, 10, 101325, 298.15, 298.15, 306.15, 'run1.dat'\n");
    m.close_input();
    std::string out;
    EXPECT_EQ(m.finish(&out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

    // Two stems with seven extensions make 14 files. In "../x.dat" the dots and the slash turn
    // into underscores, while "run1.dat" loses its extension. Comparing whole sets also catches
    // extra files.
    std::set<std::string> want;
    for (const char *stem : {"___x_dat", "run1"})
        for (const char *ext : {".SPR", ".SAT", ".CLB", ".VEL", ".PRS", ".TMP", ".CON"})
            want.insert(std::string(stem) + ext);
    EXPECT_EQ(list_dir(work), want);
    EXPECT_EQ(outer.files(), std::set<std::string>{"work"});

    // The binary file: ten records framed by their byte lengths.
    FILE *f = fopen((work + "/run1.CLB").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    int records = 0;
    // The first three integers are the first record's length and its contents: 8 bytes hold two
    // 4-byte integers.
    int32_t head[3];
    ASSERT_EQ(fread(head, 4, 3, f), 3u);
    EXPECT_EQ(head[0], 8);
    EXPECT_EQ(head[1], 50); // nx
    EXPECT_EQ(head[2], 2);  // nsam
    fseek(f, 0, SEEK_SET);
    int32_t len, tail;
    // Each record is a length, that many bytes, and the length again; the first takes 4 + 8 + 4 =
    // 16 bytes. The loop ends when no further length can be read.
    while (fread(&len, 4, 1, f) == 1) {
        fseek(f, len, SEEK_CUR);
        ASSERT_EQ(fread(&tail, 4, 1, f), 1u);
        EXPECT_EQ(tail, len);
        records++;
    }
    fclose(f);
    EXPECT_EQ(records, 10);

    // The ".SPR" header: "X", then one 19-character label per radial column.
    f = fopen((work + "/run1.SPR").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char header[4096];
    ASSERT_NE(fgets(header, sizeof header, f), nullptr);
    fclose(f);
    // "X" in quotes and a blank take 4 characters, the first quoted label 18 and its blank 1,
    // hence 23.
    EXPECT_EQ(std::string(header).substr(0, 23), "\"X\" \"S(Y=1.14300E-03)\" ");
    // There are 18 labels, two fewer than the shipped file's 20 radial nodes: 4 + 342 - 1 + 1 =
    // 346 characters.
    EXPECT_EQ(strlen(header), 4 + 18u * 19 - 1 + 1); // trailing blank dropped, newline kept
}

TEST(ModelProtocol, ParabolicGeometryFollowsEachCase)
{
    // The radii of parabolic inlets follow each case's flow ratio; the
    // standard case must not answer after the geometry of the case before
    // it, nor after a first case that has no node positions at all.
    const double converged = 0.67647168; // bench/model/reference.inc
    TempDir dir;
    std::string par = dir.write("parabolic.inp", shipped_with(6, "T"));
    struct Case {
        const char *what;
        const char *first;
        bool answered;
    } cases[] = {
        {"ratio 2 first", "8.333333E-06, 2, 101325, 298.15, 298.15, 306.15, 'nul'\n", true},
        {"ratio 20 first", "8.333333E-06, 20, 101325, 298.15, 298.15, 306.15, 'nul'\n", true},
        {"no flow first", "0, 10, 101325, 298.15, 298.15, 306.15, 'nul'\n", false},
        {"ratio 0 first", "8.333333E-06, 0, 101325, 298.15, 298.15, 306.15, 'nul'\n", false},
        {"ratio -1 first", "8.333333E-06, -1, 101325, 298.15, 298.15, 306.15, 'nul'\n", false},
    };
    for (const Case &c : cases) {
        // A new process for each pair makes c.first really the first case, with no geometry left
        // from an earlier pair.
        Model m(dir.path);
        m.send(par + "\n" + c.first + CLIENT_CASE);
        std::string first = m.line();
        if (c.answered)
            EXPECT_GT(number(first), 0.1) << c.what;
        else
            EXPECT_EQ(first, " 9.99900000E-99") << c.what;
        // The standard case comes second and must land within 1 percent, about 0.6697 to 0.6832,
        // whatever came before it.
        EXPECT_NEAR(number(m.line()), converged, 0.01 * converged) << c.what;
    }
}

TEST(ModelProtocol, EachFaultIsReportedOnce)
{
    // The client does not read the model's standard error: a standing fault
    // must not write a line per case into the pipe.
    TempDir dir;
    std::string par = dir.write("parabolic.inp", shipped_with(6, "T"));
    std::string err = dir.path + "/stderr";
    Model m(dir.path, err.c_str());
    const std::string no_flow = "0, 10, 101325, 298.15, 298.15, 306.15, 'nul'\n";
    const std::string no_pressure = "8.333333E-06, 10, nan, 298.15, 298.15, 306.15, 'nul'\n";
    // The two faults alternate before one repeats, so suppressing only consecutive repeats would
    // not pass. Five refused cases and one good one make six answers.
    m.send(par + "\n" + no_flow + no_pressure + no_flow + no_pressure + no_pressure + CLIENT_CASE);
    m.close_input();
    std::string out;
    EXPECT_EQ(m.finish(&out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
    std::string missing;
    for (int k = 0; k < 5; k++)
        missing += " 9.99900000E-99\n";
    EXPECT_EQ(out.substr(0, missing.size()), missing);

    // finish() has already waited for the child, so its standard error is complete in the file.
    FILE *f = fopen(err.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::vector<std::string> lines;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        lines.push_back(buf);
    fclose(f);
    auto count = [&lines](const char *text) {
        return std::count_if(lines.begin(), lines.end(), [text](const std::string &l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("no node positions"), 1);
    EXPECT_EQ(count("diverged"), 1);
    // The total of two rules out any other message, including one for the good case.
    EXPECT_EQ(lines.size(), 2u);
}
