// A data log on a full disk: acquisition goes on, nothing lands in another
// descriptor, and the next switch after space is freed gives a clean file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "harness.h"
#include "log.h"
#include "log_fixture.h"
#include "stderr_capture.h"
#include "vakfile.h"
#include "wait_until.h"

using logtest::lines_of;
using logtest::list_dir;
using logtest::slurp;

namespace {

const LOG_map_defn g_lmd[] = {
    {"N", "%u", nullptr, LVT_VA_DWORD, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"Pad", "%s", nullptr, LVT_VA_PTR, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, LVT_END, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const std::string g_pad(80, 'p');

void write_record(LOG_file *f, DWORD n)
{
    LOG_write(f, nullptr, "a", 1000000000.0 + n, n, g_pad.c_str());
}

std::string record_line(DWORD n)
{
    char head[64];
    snprintf(head, sizeof head, "Ka,XYZ,%u,", 1000000000u + n);
    return head;
}

} // namespace

TEST(LogFullDisk, AcquisitionGoesOnAndTheNextFileIsClean)
{
    std::string disk = vaktest::test_path("logdisk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0) << strerror(errno);
    std::string filler = disk + "/filler";
    {
        int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::string block(32 * 1024, 'f');
        ASSERT_EQ(write(fd, block.data(), block.size()), (ssize_t)block.size());
        close(fd);
    }

    CONF_node *root = logtest::conf_from("Disk;LogDir," + disk + "\nDisk;StationID,xyz\nK;fil;name,K\n");
    CONF_node *local = CONF_lookup_tree(root, "K");
    ASSERT_TRUE(VAKFILE_init());
    LOG_file f;
    LOG_init(&f);
    LOG_define_record(&f, "a", "*", g_lmd, local, TRUE);
    ASSERT_TRUE(LOG_open(&f, root, local, nullptr));
    std::string first = f.filename;

    DWORD n = 0;
    std::string err = capture_stderr([&] {
        for (; n < 600; n++) {
            write_record(&f, n);
            if (n % 20 == 0)
                LOG_flush(&f);
        }
        LOG_flush(&f);
    });
    EXPECT_NE(err.find("Error writing to file"), std::string::npos) << err;

    // The failed descriptor stays taken: a file opened now gets another
    // number, and records written meanwhile reach neither file.
    std::string sentinel_path = vaktest::test_path("sentinel");
    int sentinel = open(sentinel_path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(sentinel, 0);
    EXPECT_NE(sentinel, f.fh);
    off_t failed_size = (off_t)slurp(first).size();
    for (int i = 0; i < 100; i++, n++)
        write_record(&f, n);
    LOG_flush(&f);
    EXPECT_EQ(slurp(sentinel_path), "");
    EXPECT_EQ((off_t)slurp(first).size(), failed_size);

    // Every complete line of the failed file is what was written, in order.
    std::vector<std::string> old_lines = lines_of(slurp(first));
    DWORD expect = 0;
    for (const std::string &l : old_lines) {
        if (l[0] == '!' || l.find("<no line feed>") != std::string::npos)
            continue;
        EXPECT_EQ(l.rfind(record_line(expect), 0), 0u) << l;
        expect++;
    }
    EXPECT_GT(expect, 0u);
    EXPECT_LT(expect, 600u);

    ASSERT_EQ(unlink(filler.c_str()), 0);
    time_t t0 = time(nullptr);
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t0; }));
    ASSERT_TRUE(LOG_switch(&f, 0));
    std::string second = f.filename;
    EXPECT_NE(second, first);
    DWORD from = n;
    for (int i = 0; i < 10; i++, n++)
        write_record(&f, n);
    LOG_close(&f);

    std::vector<std::string> lines = lines_of(slurp(second));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "!fil;FileName," + second.substr(second.rfind('/') + 1));
    std::vector<std::string> records;
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i][0] != '!')
            records.push_back(lines[i]);
        else
            EXPECT_TRUE(records.empty()) << lines[i];
    }
    ASSERT_EQ(records.size(), 10u);
    for (DWORD i = 0; i < 10; i++) {
        std::string tail = "Z," + std::to_string(from + i) + "," + g_pad;
        EXPECT_EQ(records[i].rfind(record_line(from + i), 0), 0u) << records[i];
        EXPECT_EQ(records[i].size(), record_line(from + i).size() + 19 + tail.size()) << records[i];
        EXPECT_EQ(records[i].substr(records[i].size() - tail.size()), tail);
    }
    EXPECT_EQ(list_dir(disk).size(), 2u);

    close(sentinel);
    VAKFILE_destroy();
    CONF_free(root);
    umount(disk.c_str());
}
