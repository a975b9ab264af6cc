// A data log on a full disk: acquisition goes on, nothing lands in another
// descriptor, and the series goes on in a clean new file once there is room.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "busprobe.h"
#include "fixture_sim.h"
#include "harness.h"
#include "net_ds/log.h"
#include "log.h"
#include "log_fixture.h"
#include "proc.h"
#include "station.h"
#include "stderr_capture.h"
#include "util.h"
#include "vakfile.h"
#include "wait_until.h"

using logtest::lines_of;
using logtest::list_dir;
using logtest::slurp;
using vaktest::count_of;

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

// Takes part of the disk, so that records fill the rest.
bool write_filler(const std::string &path, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    std::string block(size, 'f');
    bool ok = write(fd, block.data(), block.size()) == (ssize_t)block.size();
    return close(fd) == 0 && ok;
}

std::string record_line(DWORD n)
{
    char head[64];
    snprintf(head, sizeof head, "Ka,XYZ,%u,", 1000000000u + n);
    return head;
}

// A monitor record "pad <n>" that only the monitor log takes (flags 0).
void send_pad(vaktest::BusProbe &probe, int n)
{
    NET_LOG_MonitorMessage mm{};
    mm.msgtime = UTIL_ftime();
    snprintf(mm.msg, sizeof mm.msg, "pad %d", n);
    probe.send_struct("MSG_LOG_MONITOR", MSGFLAG_BROADCAST, nullptr, mm);
}

// A series K on a small disk of its own, retried an hour apart unless a
// test says otherwise.
struct DiskSeries {
    std::string disk;
    CONF_node *root = nullptr;
    CONF_node *local = nullptr;
    LOG_file f{};
    bool setup(const std::string &rel, size_t keep_max = 0)
    {
        if (!vaktest::mount_small_disk(rel, "64k"))
            return false;
        disk = vaktest::test_path(rel);
        root = logtest::conf_from("Disk;LogDir," + disk +
                                  "\nDisk;StationID,xyz\nDisk;LogRetryInterval,1:00:00\nK;fil;name,K\n");
        local = CONF_lookup_tree(root, "K");
        if (!VAKFILE_init())
            return false;
        LOG_init(&f);
        f.keep_max = keep_max;
        LOG_define_record(&f, "a", "*", g_lmd, local, TRUE);
        return true;
    }
    // Until the series would name a new file for the time.
    bool wait_new_name()
    {
        const std::string was = f.filename;
        return vaktest::wait_until([&] {
            char name[256];
            LOG_filenamefortime(f.basename, time(nullptr), name);
            return was != name;
        });
    }
    ~DiskSeries()
    {
        VAKFILE_destroy();
        CONF_free(root);
        if (!disk.empty())
            umount(disk.c_str());
    }
};

} // namespace

// The failed file keeps what it had and takes nothing more; the series goes
// on in a new file of its own, with its header block, once the disk has
// room again, and says when it stopped and when it writes again.
TEST(LogFullDisk, AcquisitionGoesOnAndTheSeriesResumesInANewFile)
{
    ASSERT_TRUE(vaktest::mount_small_disk("logdisk", "64k")) << strerror(errno);
    std::string disk = vaktest::test_path("logdisk");
    std::string filler = disk + "/filler";
    ASSERT_TRUE(write_filler(filler, 32 * 1024));

    // Retries an hour apart at first: the one at the record after the
    // failure, and no other.
    CONF_node *root = logtest::conf_from("Disk;LogDir," + disk +
                                         "\nDisk;StationID,xyz\nDisk;LogRetryInterval,1:00:00\nK;fil;name,K\n");
    CONF_node *local = CONF_lookup_tree(root, "K");
    ASSERT_TRUE(VAKFILE_init());
    LOG_file f;
    LOG_init(&f);
    LOG_define_record(&f, "a", "*", g_lmd, local, TRUE);
    ASSERT_TRUE(LOG_open(&f, root, local, nullptr));
    std::string first = f.filename;
    const std::string first_name = first.substr(first.rfind('/') + 1);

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
    EXPECT_EQ(count_of(err, "Log file " + first_name + " failed, records lost until a new file opens"), 1u) << err;

    // The failed file takes nothing more, and a file opened now gets
    // nothing of the series.
    std::string sentinel_path = vaktest::test_path("sentinel");
    int sentinel = open(sentinel_path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(sentinel, 0);
    off_t failed_size = (off_t)slurp(first).size();
    err = capture_stderr([&] {
        for (int i = 0; i < 100; i++, n++)
            write_record(&f, n);
        LOG_flush(&f);
    });
    EXPECT_EQ(slurp(sentinel_path), "");
    EXPECT_EQ((off_t)slurp(first).size(), failed_size);
    EXPECT_EQ(err.find("failed, records lost"), std::string::npos) << "reported once: " << err;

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

    // A record in a later second retries (a new name) and finds the disk
    // full too; with room again, no new file until the interval has passed
    // (shortened here).
    time_t t0 = time(nullptr);
    ASSERT_TRUE(vaktest::wait_until([&] { return time(nullptr) != t0; }));
    capture_stderr([&] {
        write_record(&f, n++);
        LOG_flush(&f);
    });
    std::vector<std::string> names = list_dir(disk);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], first_name);
    EXPECT_EQ(names[2], "filler");
    const std::string refused = disk + "/" + names[1];
    EXPECT_EQ(slurp(refused), "");
    ASSERT_EQ(unlink(filler.c_str()), 0);
    for (int i = 0; i < 10; i++, n++)
        write_record(&f, n);
    LOG_flush(&f);
    EXPECT_EQ(list_dir(disk), (std::vector<std::string>{first_name, names[1]}));
    EXPECT_EQ(slurp(refused), "");
    f.retry_interval = 0.2;
    DWORD from = 0;
    err = capture_stderr([&] {
        ASSERT_TRUE(vaktest::wait_until([&] {
            if (f.filename != first && slurp(f.filename).find(record_line(n)) != std::string::npos)
                return true;
            from = ++n;
            write_record(&f, n);
            LOG_flush(&f);
            return false;
        }, vaktest::kDeadline, 0.05));
        for (int i = 0; i < 10; i++) {
            write_record(&f, ++n);
            LOG_flush(&f);
        }
    });
    std::string second = f.filename;
    ASSERT_NE(second, first);
    const std::string second_name = second.substr(second.rfind('/') + 1);
    EXPECT_EQ(count_of(err, "Log records written again, to " + second_name), 1u) << err;
    LOG_close(&f);

    std::vector<std::string> lines = lines_of(slurp(second));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "!fil;FileName," + second_name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "!row;colhdr;Ka,Ka;STN;EPOCH;DateTime;N_K;Pad_K"), lines.end());
    std::vector<std::string> records;
    for (size_t i = 1; i < lines.size(); i++) {
        if (lines[i][0] != '!')
            records.push_back(lines[i]);
        else
            EXPECT_TRUE(records.empty()) << lines[i];
    }
    // Whole lines, one after the other, up to the last one written.
    ASSERT_GE(records.size(), 11u);
    DWORD start = n + 1 - (DWORD)records.size();
    EXPECT_LE(start, from);
    for (DWORD i = 0; i < records.size(); i++) {
        std::string tail = "Z," + std::to_string(start + i) + "," + g_pad;
        EXPECT_EQ(records[i].rfind(record_line(start + i), 0), 0u) << records[i];
        EXPECT_EQ(records[i].size(), record_line(start + i).size() + 19 + tail.size()) << records[i];
        EXPECT_EQ(records[i].substr(records[i].size() - tail.size()), tail);
    }
    // The files that the full disk refused are gone; the failed one keeps
    // its records.
    EXPECT_EQ(list_dir(disk), (std::vector<std::string>{first_name, second_name}));

    close(sentinel);
    VAKFILE_destroy();
    CONF_free(root);
    umount(disk.c_str());
}

// A client whose log directory fills and gets room again: its series goes
// on in a new file with its header block, and the station's monitor log
// carries the stop and the resume. The server runs from a tree of its own
// here, so that its monitor log is on another disk and keeps both.
TEST(LogFullDisk, ClientSeriesResumesAndTheMonitorLogSaysSo)
{
    using namespace vaktest;
    FixtureSim sim;
    ASSERT_TRUE(sim.start());
    sim.set_period(0.1);
    ASSERT_TRUE(mount_small_disk("log", "256k")) << strerror(errno);
    std::string disk = test_path("log");
    // "LogDir" is taken relative to each program's own tree; the retry
    // interval is short so that the test need not wait a minute.
    const std::string conf = "Disk;StationID,tst\nDisk;LogDir,log\nDisk;LogRetryInterval,1\n" +
                             fixture_conf("FIX1", sim.link_path()) + "FIX1;var;x;chan,0\n";
    ASSERT_TRUE(write_vak_conf(conf));
    ASSERT_TRUE(write_test_file("srv/etc/vak.conf", conf));
    ASSERT_EQ(mkdir(test_path("srv/log").c_str(), 0755), 0);

    Process server, seriald, client;
    ASSERT_TRUE(start_server(server, {}, SpawnOptions{{"VAK2=" + test_path("srv")}})) << server.err();
    ASSERT_TRUE(start_seriald(seriald)) << seriald.err();
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    ASSERT_TRUE(client.start("vak2.fixture", {"FIX1"}));
    ASSERT_TRUE(wait_until([&] { return sim.streaming(); })) << client.err();
    ASSERT_TRUE(probe.wait_for(
        [](const ProbeMsg &m) { return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == "FIX1"; }));
    const std::string first = log_files(disk, "FIX1").at(0);

    // Averages and flushes at a fast pace until the client has seen its
    // file fail (a new average at once after each).
    double t = 1500000000.0;
    auto average = [&] {
        NET_LOG_NewAverage na{};
        na.starttime = (t += 60);
        probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
        probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
    };
    const std::string filler = disk + "/filler";
    ASSERT_TRUE(fill_disk(filler));
    const std::string stopped = "Log file " + first.substr(first.rfind('/') + 1) +
                                " failed, records lost until a new file opens";
    ASSERT_TRUE(wait_until([&] {
        average();
        probe.pump(0.05);
        const std::vector<std::string> m = probe.monitor_texts();
        return std::find(m.begin(), m.end(), stopped) != m.end();
    })) << client.err();

    ASSERT_EQ(unlink(filler.c_str()), 0);
    std::string resumed;
    ASSERT_TRUE(wait_until([&] {
        average();
        probe.pump(0.05);
        for (const std::string &m : probe.monitor_texts())
            if (m.rfind("Log records written again, to FIX1_", 0) == 0)
                resumed = m;
        return !resumed.empty();
    }, 2 * kDeadline)) << client.err();
    // A later average lands in the new file (sent again should it come
    // while the one before is still pending, which drops it).
    double sent_at = 0;
    ASSERT_TRUE(wait_until([&] {
        probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        const std::vector<std::string> r = log_records(disk, "FIX1", "FIX1a");
        if (!r.empty() && r.back().rfind("FIX1a,TST," + std::to_string((long long)t) + ",", 0) == 0)
            return true;
        if (UTIL_ftime() - sent_at > 1.0) {
            average();
            sent_at = UTIL_ftime();
        }
        return false;
    }, kDeadline, 0.05)) << client.err();

    // Both reports as operator messages (flags 1), in that order, and in
    // the station's monitor log.
    std::vector<std::string> texts;
    for (const ProbeMsg &m : probe.received()) {
        if (m.name != "MSG_LOG_MONITOR" || m.src != "FIX1")
            continue;
        const NET_LOG_MonitorMessage mm = m.as<NET_LOG_MonitorMessage>();
        if (strncmp(mm.msg, "Log ", 4) != 0)
            continue;
        EXPECT_EQ(mm.flags, 1u);
        texts.emplace_back(mm.msg, strnlen(mm.msg, sizeof mm.msg));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{stopped, resumed}));
    ASSERT_TRUE(wait_until([&] {
        size_t n = 0;
        for (const std::string &l : monitor_log_lines(test_path("srv/log")))
            n += l.find(stopped) != std::string::npos || l.find(resumed) != std::string::npos;
        return n == 2;
    })) << read_file(log_files(test_path("srv/log"), "RUZEDU").at(0));

    // The new file is the one named in the resume, with its header block
    // first; every record line in the series is whole.
    const std::vector<std::string> files = log_files(disk, "FIX1");
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files.front(), first);
    const std::string name = files.back().substr(files.back().rfind('/') + 1);
    EXPECT_EQ(resumed, "Log records written again, to " + name);
    const std::vector<std::string> lines = lines_of(read_file(files.back()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "!fil;FileName," + name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "!fil;ProcessedBy;FIX1,vak"), lines.end());
    size_t i = 0;
    while (i < lines.size() && lines[i][0] == '!')
        i++;
    ASSERT_LT(i, lines.size());
    for (; i < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind("FIX1a,TST,", 0), 0u) << lines[i];
    ASSERT_TRUE(client.signal(SIGTERM));
    ASSERT_TRUE(client.wait_exit());
}

// A series that keeps its records (the monitor log's way): what its file
// could not take, the lines in flight when it failed among them, goes into
// the next file in order; beyond the bound the newest are dropped and
// counted.
TEST(LogFullDisk, KeptRecordsGoInOrderIntoTheNextFile)
{
    DiskSeries ds;
    ASSERT_TRUE(ds.setup("keepdisk", 40)) << strerror(errno);
    LOG_file &f = ds.f;
    const std::string filler = ds.disk + "/filler";
    ASSERT_TRUE(LOG_open(&f, ds.root, ds.local, nullptr));
    const std::string first = f.filename;
    ASSERT_TRUE(write_filler(filler, 32 * 1024));

    DWORD n = 0;
    capture_stderr([&] {
        ASSERT_TRUE(vaktest::wait_until([&] {
            for (int i = 0; i < 20; i++)
                write_record(&f, n++);
            LOG_flush(&f);
            return f.stopped == TRUE;
        }));
        for (int i = 0; i < 60; i++)
            write_record(&f, n++);
    });
    EXPECT_EQ(LOG_take_dropped(&f), 0u) << "said once the kept ones are written";

    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(ds.wait_new_name());
    f.last_reopen = -1.0;
    const DWORD last = n;
    std::string err = capture_stderr([&] {
        write_record(&f, n++);
        LOG_flush(&f);
    });
    ASSERT_NE(f.filename, first);
    const size_t dropped = LOG_take_dropped(&f);
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, 60u);
    EXPECT_EQ(LOG_take_dropped(&f), 0u);
    const std::string second = f.filename;
    LOG_close(&f);

    // Whole lines, each record once, in order; missing only the newest of
    // those that came while the file was failed.
    std::vector<DWORD> got;
    for (const std::string &path : {first, second}) {
        for (const std::string &l : lines_of(slurp(path))) {
            if (l[0] == '!' || l.find("<no line feed>") != std::string::npos)
                continue;
            DWORD v = (DWORD)std::stoul(l.substr(l.rfind("Z,") + 2));
            EXPECT_EQ(l.rfind(record_line(v), 0), 0u) << l;
            EXPECT_EQ(l.substr(l.size() - g_pad.size()), g_pad) << l;
            got.push_back(v);
        }
    }
    std::vector<DWORD> want;
    for (DWORD v = 0; v <= last; v++)
        if (v < last - dropped || v == last)
            want.push_back(v);
    EXPECT_EQ(got, want) << err;
}

// A file that never took a byte does not stay when the series leaves it:
// at a switch while the disk is full, at a retry, and at the close.
TEST(LogFullDisk, NoEmptyFileIsLeftOnAFullDisk)
{
    DiskSeries ds;
    ASSERT_TRUE(ds.setup("emptydisk")) << strerror(errno);
    LOG_file &f = ds.f;
    const std::string &disk = ds.disk;
    ASSERT_TRUE(vaktest::fill_disk(disk + "/filler"));
    DWORD n = 0;
    capture_stderr([&] {
        ASSERT_TRUE(LOG_open(&f, ds.root, ds.local, nullptr));
        ASSERT_TRUE(vaktest::wait_until([&] { return VAKFILE_failed(f.fh) == TRUE; }));
        f.last_reopen = UTIL_ftime();
        write_record(&f, n++);
        for (const char *way : {"switch", "retry"}) {
            SCOPED_TRACE(way);
            const std::string was = f.filename;
            EXPECT_EQ(slurp(was), "");
            ASSERT_TRUE(ds.wait_new_name());
            if (strcmp(way, "switch") == 0) {
                LOG_switch(&f, 0);
            } else {
                f.last_reopen = -1.0;
                write_record(&f, n++);
            }
            ASSERT_NE(f.filename, was);
            ASSERT_TRUE(vaktest::wait_until([&] { return VAKFILE_failed(f.fh) == TRUE; }));
            const std::string now_in = f.filename;
            EXPECT_EQ(list_dir(disk), (std::vector<std::string>{now_in.substr(now_in.rfind('/') + 1), "filler"}));
        }
        LOG_close(&f);
    });
    EXPECT_EQ(list_dir(disk), (std::vector<std::string>{"filler"}));
}

// The default layout: the data logs and the monitor log in one directory on
// one small disk, which fills (the monitor log's last page too) and gets
// room again. The monitor log keeps what came while it could not write,
// so that every series' stop and resume reports end up in it, in order;
// each series writes again at its first record after room returns and says
// so at once; a switch, a kill and a restart while the disk is full leave
// no empty file.
TEST(LogFullDisk, SharedDiskMonitorLogKeepsEveryStopAndResume)
{
    using namespace vaktest;
    for (const char *d : {"db", "db/stn", "db/stn/tst"})
        ASSERT_EQ(mkdir(test_path(d).c_str(), 0755), 0);
    ASSERT_TRUE(mount_small_disk("db/stn/tst/log", "256k")) << strerror(errno);
    const std::string disk = test_path("db/stn/tst/log");
    ASSERT_EQ(setenv("DB", test_path("db").c_str(), 1), 0);
    const std::vector<std::string> clients = {"PL1", "PL2"};
    std::string conf = "Disk;StationID,tst\nDisk;LogRetryInterval,1\n";
    for (const std::string &c : clients)
        conf += c + ";fil;name," + c + "\n";
    ASSERT_TRUE(write_vak_conf(conf));

    Process server;
    ASSERT_TRUE(start_server(server)) << server.err();
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    Process procs[2];
    auto start_client = [&](size_t i, size_t nth) {
        ASSERT_TRUE(procs[i].start("vak2.fixture_portless", {clients[i]}));
        ASSERT_TRUE(probe.wait_for([&, n = (size_t)0](const ProbeMsg &m) mutable {
            return m.name == "MSG_SERVER_INSTRUMENTINFO" && m.src == clients[i] && ++n == nth;
        })) << procs[i].err();
    };
    for (size_t i = 0; i < clients.size(); i++)
        start_client(i, 1);

    double t = 1500000000.0;
    auto average = [&] {
        NET_LOG_NewAverage na{};
        na.starttime = (t += 60);
        probe.send_struct("MSG_LOG_NEW_AVERAGE", MSGFLAG_BROADCAST, nullptr, na);
    };
    int pads = 0;
    auto pad = [&] { send_pad(probe, pads++); };
    auto reports = [&](const std::string &lead) {
        std::vector<std::string> out;
        for (const ProbeMsg &m : probe.received()) {
            if (m.name != "MSG_LOG_MONITOR")
                continue;
            const NET_LOG_MonitorMessage mm = m.as<NET_LOG_MonitorMessage>();
            std::string text(mm.msg, strnlen(mm.msg, sizeof mm.msg));
            if (text.rfind(lead, 0) == 0)
                out.push_back(text);
        }
        return out;
    };
    auto stopped = [&](const std::string &c) {
        for (const std::string &r : reports("Log file " + c + "_"))
            if (r.find(" failed, records lost until a new file opens") != std::string::npos)
                return true;
        return false;
    };

    const std::string filler = disk + "/filler";
    ASSERT_TRUE(fill_disk(filler));
    ASSERT_TRUE(wait_until([&] {
        average();
        probe.send("MSG_LOG_FLUSH", MSGFLAG_BROADCAST);
        pad();
        probe.pump(0.05);
        return stopped("PL1") && stopped("PL2") && server.err().find("Log file RUZEDU_") != std::string::npos;
    })) << server.err();

    // A switch while full, then PL2 killed and started again.
    const time_t last = time(nullptr);
    ASSERT_TRUE(wait_until([&] { return time(nullptr) != last; }));
    auto newest_of = [&](const std::string &c) {
        const std::vector<std::string> files = log_files(disk, c);
        return files.empty() ? std::string() : files.back();
    };
    std::vector<std::string> newest;
    for (const std::string &c : clients)
        newest.push_back(newest_of(c));
    NET_LOG_SwitchFiles sw{};
    sw.switchtime = (TIME32)time(nullptr);
    probe.send_struct("MSG_LOG_SWITCHFILES", MSGFLAG_BROADCAST, nullptr, sw);
    for (size_t i = 0; i < clients.size(); i++)
        ASSERT_TRUE(wait_until([&] { return newest_of(clients[i]) != newest[i]; })) << procs[i].err();
    procs[1].kill_and_reap();
    start_client(1, 2);
    ASSERT_TRUE(wait_until([&] {
        average();
        probe.pump(0.05);
        return reports("Log file PL2_").size() >= 2;
    })) << procs[1].err();

    // Room again: one record, well after the retry interval, and no flush.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    const double quiet_from = UTIL_ftime();
    ASSERT_TRUE(wait_until([&] {
        probe.pump(0.05);
        return UTIL_ftime() - quiet_from > 3.0;
    }));
    average();
    const std::string first_after = "a,TST," + std::to_string((long long)t) + ",";
    ASSERT_TRUE(wait_until([&] {
        pad();
        probe.pump(0.05);
        return reports("Log records written again, to ").size() >= clients.size();
    })) << procs[0].err() << procs[1].err();
    for (const std::string &c : clients) {
        const std::vector<std::string> r = log_records(disk, c, "a", c);
        ASSERT_FALSE(r.empty()) << c;
        EXPECT_EQ(r.back().rfind(c + first_after, 0), 0u) << r.back();
    }

    // Every report reaches the monitor log, with every pad, each once and
    // in order.
    std::vector<std::string> want = reports("Log ");
    auto in_monitor_log = [&](const std::string &text) {
        for (const std::string &l : monitor_log_lines(disk))
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] {
        pad();
        probe.pump(0.05);
        for (const std::string &w : want)
            if (!in_monitor_log(w))
                return false;
        return true;
    })) << server.err();
    std::vector<int> seen;
    for (const std::string &path : log_files(disk, "RUZEDU")) {
        for (const std::string &l : lines_of(slurp(path))) {
            size_t at = l.find(",pad ");
            if (at != std::string::npos && l.find("<no line feed>") == std::string::npos)
                seen.push_back(std::stoi(l.substr(at + 5)));
        }
    }
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], (int)i) << "pad " << seen[i] << " at " << i;

    // No file that never took a byte is left.
    for (const std::string &name : list_dir(disk))
        EXPECT_NE(slurp(disk + "/" + name), "") << name;
    for (Process &p : procs) {
        ASSERT_TRUE(p.signal(SIGTERM));
        ASSERT_TRUE(p.wait_exit());
    }
    unsetenv("DB");
}

// Beyond what the monitor log keeps while it cannot write, it says how many
// records it dropped, right after those it kept.
TEST(LogFullDisk, MonitorLogSaysHowManyRecordsItDropped)
{
    using namespace vaktest;
    ASSERT_TRUE(mount_small_disk("log", "128k")) << strerror(errno);
    const std::string disk = test_path("log");
    ASSERT_TRUE(write_vak_conf("Disk;StationID,tst\nDisk;LogDir,log\nDisk;LogRetryInterval,1\n"));
    Process server;
    ASSERT_TRUE(start_server(server)) << server.err();
    BusProbe probe;
    ASSERT_TRUE(probe.connect("PROBE"));
    int pads = 0;
    auto pad = [&] { send_pad(probe, pads++); };
    const std::string filler = disk + "/filler";
    ASSERT_TRUE(fill_disk(filler));
    ASSERT_TRUE(wait_until([&] {
        pad();
        probe.pump(0.01);
        return server.err().find("Log file RUZEDU_") != std::string::npos;
    })) << server.err();
    for (int i = 0; i < 1100; i++)
        pad();
    ASSERT_TRUE(server.wait_stdout("Monitor: pad " + std::to_string(pads - 1) + "\n"));

    ASSERT_EQ(unlink(filler.c_str()), 0);
    const std::string said = " monitor records dropped while the monitor log could not write";
    std::vector<std::string> lines;
    ASSERT_TRUE(wait_until([&] {
        pad();
        probe.pump(0.05);
        lines.clear();
        for (const std::string &path : log_files(disk, "RUZEDU"))
            for (const std::string &l : lines_of(slurp(path)))
                if (l[0] != '!' && l.find("<no line feed>") == std::string::npos)
                    lines.push_back(l);
        for (const std::string &l : lines)
            if (l.find(said) != std::string::npos)
                return true;
        return false;
    })) << server.err();
    // The pads up to the note, each once and in order, but for the dropped.
    int last = -1, present = 0;
    long dropped = -1;
    for (const std::string &l : lines) {
        size_t at = l.find(",pad ");
        if (at != std::string::npos && dropped < 0) {
            int v = std::stoi(l.substr(at + 5));
            EXPECT_GT(v, last) << l;
            last = v;
            present++;
        }
        size_t s = l.find(said);
        if (s != std::string::npos) {
            size_t from = l.rfind(',', s) + 1;
            dropped = std::stol(l.substr(from, s - from));
        }
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(present + dropped, last + 1);
}
