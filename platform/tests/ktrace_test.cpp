// The node's kernel-trace recording: control modes, inserts while off and
// on, and the trace logger's file.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>
#include <plat/trace.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using plat::test::World;

namespace
{

// Returns the file's bytes with embedded NULs kept, which the trace logger's header needs. A file
// that can't be opened gives an empty string and no error, so callers check the size or search the
// result before they cut it.
std::string ktraceFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Any failure of stat counts as "not there", not just a missing file.
bool ktraceExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The table is one sequence: each row starts from the state the row before it left, so the order
// of rows matters. After START and SETRINGMODE both bits are set, STOP takes away the recording
// bit and leaves the ring bit, and SETLINEARMODE then brings the state to 0.
TEST(Ktrace, ControlModesSetTheNodeState)
{
    World w;
    w.enter("local");
    struct Case
    {
        int cmd;
        int rc;
        int state; // after the command
    };
    const Case cases[] = {
        {PLAT_NTO_TRACE_START, 0, PLAT_TRACE_STATE_RECORDING},
        {PLAT_NTO_TRACE_SETRINGMODE, 0, PLAT_TRACE_STATE_RECORDING | PLAT_TRACE_STATE_RING},
        {PLAT_NTO_TRACE_FLUSHBUFFER, 0, PLAT_TRACE_STATE_RECORDING | PLAT_TRACE_STATE_RING},
        {PLAT_NTO_TRACE_STOP, 0, PLAT_TRACE_STATE_RING},
        {PLAT_NTO_TRACE_SETLINEARMODE, 0, 0},
        {PLAT_NTO_TRACE_STARTNOSTATE, 0, PLAT_TRACE_STATE_RECORDING},
        {0x1000007f, -1, PLAT_TRACE_STATE_RECORDING},
        {PLAT_NTO_TRACE_STOP, 0, 0},
    };
    EXPECT_EQ(0, plat_trace_state());
    for (const Case& c : cases)
    {
        // Cleared for each row, so that an EINVAL seen below comes from this command and not from
        // an earlier call.
        errno = 0;
        EXPECT_EQ(c.rc, plat_trace_event(c.cmd)) << std::hex << c.cmd;
        if (c.rc < 0)
        {
            EXPECT_EQ(EINVAL, errno);
        }
        // Checked after a refused command too: the 0x1000007f row must leave the recording state
        // of the row before it as it was.
        EXPECT_EQ(c.state, plat_trace_state()) << std::hex << c.cmd;
    }
    EXPECT_TRUE(ktraceExists(w.nodeDir("local") + "/ktrace")); // the start created it
}

TEST(Ktrace, InsertsRecordOnlyWhileTheNodeRecords)
{
    World w;
    w.enter("local");
    errno = 0;
    // A refused insert must not create the recording file either, which the next lines check.
    EXPECT_EQ(-1, plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 1, 2, 3));
    EXPECT_EQ(ENOTSUP, errno);
    EXPECT_FALSE(ktraceExists(w.nodeDir("local") + "/ktrace"));

    // Another process of the node starts and stops the recording.
    auto start = w.spawn("local", {World::binary("tracelogger"), "-n0", "-f/dev/shmem/t.kev"});
    // This line orders the two processes. Without the wait, the insert below could run before the
    // recording is on and be refused with ENOTSUP.
    ASSERT_TRUE(start->expect("tracelogger: recording"));
    EXPECT_EQ(PLAT_TRACE_STATE_RECORDING, plat_trace_state());
    EXPECT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "first"));
    // Reading the recording opens and closes it: the process's descriptor stays.
    ASSERT_EQ(1u, w.ktrace("local").size());
    EXPECT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 111, 7, 8));
    auto r = w.ktrace("local");
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ("first", r[0].payload);
    EXPECT_EQ('S', r[1].kind);
    // The two integers become one payload text joined by a space; the event code 111 is not part
    // of it.
    EXPECT_EQ("7 8", r[1].payload);

    ASSERT_TRUE(start->kill(SIGTERM));
    // The state is read only after the logger has exited, because it is the logger's end that
    // switches the recording off.
    const int st = start->wait();
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(0, plat_trace_state());
    errno = 0;
    EXPECT_EQ(-1, plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "late"));
    EXPECT_EQ(ENOTSUP, errno);
    // Still two events: the late insert added nothing, and stopping did not discard what was
    // recorded.
    EXPECT_EQ(2u, w.ktrace("local").size());
}

// What the trace logger writes: its header as fixed bytes, then the events
// recorded since its start (not the earlier ones).
TEST(Ktrace, TraceLoggerFileHeaderAndEvents)
{
    World w;
    w.enter("local");
    // Recording has to be on before the logger starts, or the "before" insert would be refused and
    // its absence from the file would prove nothing.
    w.enableKtrace("local");
    w.enableSlog("local");
    ASSERT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "before"));
    auto logger = w.spawn("local", {World::binary("tracelogger"), "-S1M", "-n0", "-f/dev/shmem/out.kev"});
    ASSERT_TRUE(logger->expect("tracelogger: recording"));
    ASSERT_EQ(0, plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "during"));
    ASSERT_TRUE(logger->kill(SIGTERM));
    ASSERT_EQ(0, logger->wait());

    const std::string cpus = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    // The lengths are explicit because a plain literal would end at its first NUL. The first part
    // is 21 + 18 = 39 bytes, the last 24 + 19 + 19 = 62, each with its NULs counted. A changed
    // text needs its count changed too.
    std::string header = std::string("TRACE_HEADER_BEGIN::\0"
                                     "TRACE_NODE::local\0",
                                     39) +
                         "TRACE_CPUS::" + cpus + std::string("\0", 1) +
                         std::string("TRACE_CLOCK::1000000000\0"
                                     "TRACE_VERSION::1.0\0"
                                     "TRACE_HEADER_END::\0",
                                     62);
    const std::string file = ktraceFile(w.nodeDir("local") + "/shm/out.kev");
    // Stops here on a short or missing file; substr further down would throw if the offset were
    // past the end.
    ASSERT_GE(file.size(), header.size());
    EXPECT_EQ(header, file.substr(0, header.size()));
    const std::string events = file.substr(header.size());
    EXPECT_EQ(std::string::npos, events.find("before")) << events;
    EXPECT_NE(std::string::npos, events.find(" T 110 during\n")) << events;
    // It logged its argument vector.
    bool logged = false;
    for (const auto& s : w.slog("local"))
        logged |= s.text.find("-S1M -n0 -f/dev/shmem/out.kev") != std::string::npos;
    EXPECT_TRUE(logged);
}

// With -r only the last -S bytes of events stay, in whole lines; -n ends the
// recording by itself after that many 64 KiB buffers.
TEST(Ktrace, TraceLoggerRingKeepsTheLastBytes)
{
    World w;
    w.enter("local");
    auto logger = w.spawn("local", {World::binary("tracelogger"), "-r", "-S1K", "-n1", "-f/dev/shmem/ring.kev"});
    ASSERT_TRUE(logger->expect("tracelogger: recording"));
    EXPECT_EQ(PLAT_TRACE_STATE_RECORDING | PLAT_TRACE_STATE_RING, plat_trace_state());
    const std::string pad(200, 'x');
    int n = 0;
    // A wait(0) of -1 means that the logger still runs. The insert's result is ignored because the
    // logger may end between the check and the insert. The cap of 2000 ends the loop if the logger
    // doesn't stop by itself.
    while (logger->wait(0) == -1 && n < 2000)
        plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, (std::to_string(n++) + " " + pad).c_str());
    ASSERT_EQ(0, logger->wait());
    const std::string file = ktraceFile(w.nodeDir("local") + "/shm/ring.kev");
    // The closing NUL belongs to the search text: 18 characters and the NUL make 19, the same
    // number that is skipped below to reach the first event.
    const size_t end = file.find(std::string("TRACE_HEADER_END::\0", 19));
    ASSERT_NE(std::string::npos, end);
    const std::string events = file.substr(end + 19);
    EXPECT_LE(events.size(), 1024u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ('\n', events.back());
    EXPECT_NE(' ', events[0]);
    // 65536 / 260 is 252, so at least 253 inserts must have gone in before the logger ended. A
    // payload is 202 to 205 bytes (number, space, 200 pad characters), and 260 leaves room for the
    // rest of the line.
    EXPECT_GT(n, 64 * 1024 / 260);
}

// A size that is no number, a negative count and an unknown option each end the logger with exit
// status 2.
TEST(Ktrace, TraceLoggerRefusesBadArguments)
{
    World w;
    for (const char* bad : {"-Sfoo", "-n-1", "-q"})
    {
        auto p = w.spawn("local", {World::binary("tracelogger"), bad});
        const int st = p->wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad;
    }
}

} // namespace
