// The status report and the log line forms as fixed text.
#include "Log.hpp"
#include "Notification.hpp"
#include "NrTestSupport.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace nrtest;

namespace
{
const std::uint32_t kNoProcess = 999999; // no such process: blank names

TEST(Status, ReportAsText)
{
    plat::test::World world;
    world.enter();
    char path[] = "/tmp/nrstatXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "[LOCAL]\na.b\n";
    // The length leaves out the terminating NUL, so the file holds just the two lines of text.
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    Nameregistry core;
    core.init(nullptr, nullptr, path, 0, false, false);
    // The file is gone before the first request, so the [LOCAL] mark in the report rests on what
    // init took from it.
    std::remove(path);

    Client server(core), client(core);
    client.info->pid = static_cast<std::int32_t>(kNoProcess);
    ASSERT_EQ(0, server.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest("a.b", 1, 2, 3, kNoProcess)).devInfo);
    // The report prints this pid as an address, high byte first: 0x0A000001 becomes 10.0.0.1. The
    // name begins with the configured a.b but gets no [LOCAL] mark.
    ASSERT_EQ(0,
              server.devctl(DCMD_FND_REGISTER_INTERFACE, registerRequest("a.b_tcp", 1, 2, 5555, 0x0A000001)).devInfo);
    // The client asks for 1.0 and is given the server registered as 1.2; the report shows the
    // server's version.
    ASSERT_EQ(0, client.devctl(DCMD_FND_ATTACH_INTERFACE, attachRequest("a.b", 1, 0)).devInfo);

    Bytes avail;
    version(avail);
    target(avail, 5, 1, 2, kNoProcess);
    // No server registers z.z, so this notification is still waiting when the report is printed.
    descriptor(avail, "z.z", 1, 0);
    // The id comes back in the first word of the client's buffer, over the request's version
    // field. Had nothing been written there, the word would read 4.
    const std::uint32_t idConnect = word(client.devctl(DCMD_FND_NOTIFY_SERVER_AVAILABLE, avail).data, 0);
    Bytes disc;
    version(disc);
    u32(disc, 0);
    // The low half of the id goes first, then the high half: 500001 and 1000 name the first
    // server, a.b, printed as <1000.500001>.
    u32(disc, 500001);
    u32(disc, 1000);
    target(disc, 5, 2, 2, kNoProcess);
    const std::uint32_t idDisconnect = word(client.devctl(DCMD_FND_NOTIFY_SERVER_DISCONNECT, disc).data, 0);
    Bytes det;
    version(det);
    u32(det, 0);
    // The first client id, given to the attach above; the report prints it as <1000.100001>.
    u32(det, 100001);
    u32(det, 1000);
    target(det, 5, 3, 2, 0x0A000002); // a receiver shown by address
    const std::uint32_t idDetach = word(client.devctl(DCMD_FND_NOTIFY_CLIENT_DETACH, det).data, 0);

    CZyOTextStream stream;
    core.printStatus(stream);
    const std::string report(stream.data(), stream.length());
    char stats[160];
    // These counts belong to the Notification class and not to this core, so other tests in the
    // same process can add to them. They are read once the three notifications are set, and the
    // rest of the text can stay fixed.
    std::snprintf(stats, sizeof stats, "\n   Notifications : %u|%u , proxies: 0|0", Notification::liveCount(),
                  Notification::cumulativeCount());
    // The process column is 16 wide and stays blank for a pid without a process.
    const std::string blank16(16, ' ');
    const std::string expected =
        std::string("nameregistry master\n"
                    "compile settings: resmgr iface, tcp iface, tcp client, tcp timeo supervision, http iface, "
                    "cache enabled, ipc iface, tcp send/recv timeo=10000/10000 ms\n"
                    "version: 4.0.57\n"
                    "\nStatistics:"
                    "\n   Servers: 2|2 , cached : 0"
                    "\n   Clients: 1|1") +
        stats +
        "\n      Server Connect: 1|1"
        "\n      Server Disconnect: 1|1"
        "\n      Client Detach: 1|1"
        "\n   Jobs: 0|0\n"
        "\nConnected Servers:\n"
        "     pid  Process          ServerId       Interface\n"
        "  999999  " +
        blank16 +
        " <1000.500001>  a.b 1.2 [LOCAL]\n"
        "10.0.0.1  " +
        blank16 +
        " <1000.500002>  a.b_tcp 1.2\n"
        "\nConnected Clients:\n"
        "     pid  Process          ClientId      ServerId        Interface\n"
        "  999999  " +
        blank16 +
        " <1000.100001> <1000.500001>   a.b 1.2\n"
        "\nServer Connect Notifications:\n"
        "     pid  Process          Notification\n"
        "  999999  " +
        blank16 + " -" + std::to_string(idConnect) +
        "- z.z 1.0\n"
        "\nServer Disconnect Notifications:\n"
        "     pid  Process          Notification\n"
        "  999999  " +
        blank16 + " -" + std::to_string(idDisconnect) +
        "- <1000.500001> a.b 1.2\n"
        "\nClient Detach Notifications:\n"
        "     pid  Process          Notification\n"
        "10.0.0.2  " +
        blank16 + " -" + std::to_string(idDetach) +
        "- <1000.100001>\n"
        "\n";
    EXPECT_EQ(expected, report);
}

TEST(Status, EmptyReportAndCache)
{
    Nameregistry core;
    // A configuration path that does not exist still leaves a core that can report.
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    CZyOTextStream stream;
    core.printStatus(stream);
    const std::string report(stream.data(), stream.length());
    EXPECT_EQ(0u, report.find("nameregistry master\n"));
    EXPECT_NE(std::string::npos, report.find("\n   Jobs: 0|0\n\n"));
    // This check shows that empty sections are left out with their headings. The job line before
    // it, with its blank line, would match in a full report too.
    EXPECT_EQ(std::string::npos, report.find("Connected"));
    CZyOTextStream cacheStream;
    core.printCache(cacheStream);
    const std::string cache(cacheStream.data(), cacheStream.length());
    EXPECT_EQ("Cached server info: server cache size=0, server notifications cache size=0\r\n\r\n", cache);
}

TEST(Log, LineForms)
{
    // Six digits are the least width of the pid, not a limit: 42 is padded to 000042 and 1234567
    // is printed whole. The syslog form has one more number, padded to two digits, and no newline
    // at its end.
    char line[256];
    Log::formatConsole(line, sizeof line, 42, 3, 'M', Log::MSG, "hello");
    EXPECT_STREQ("000042 3M MSG: hello\n", line);
    Log::formatConsole(line, sizeof line, 1234567, 1, 'S', Log::ERR, "bad");
    EXPECT_STREQ("1234567 1S ERR: bad\n", line);
    Log::formatSyslog(line, sizeof line, 42, 7, 0, 'M', Log::WRN, "careful");
    EXPECT_STREQ("000042 07 0M WRN: careful", line);
}

TEST(Log, LevelAgainstVerbosity)
{
    // The settings are shared by the whole process, so console and verbosity are set back to off
    // and 0 after the capture.
    Log::Settings& s = Log::settings();
    s.console = true;
    s.role = 'M';
    s.verbosity = 2;
    testing::internal::CaptureStderr();
    // A message passes when its level is at most the verbosity: with 2 set, level 3 is dropped and
    // level 2 is printed.
    Log::msg(3, "hidden");
    Log::msg(2, "shown %d", 2);
    Log::warn(3, "hidden too");
    // An error takes no level from the caller and is printed as level 1.
    Log::err("always");
    const std::string out = testing::internal::GetCapturedStderr();
    s.console = false;
    s.verbosity = 0;
    char pid[16];
    std::snprintf(pid, sizeof pid, "%06d", static_cast<int>(getpid()));
    EXPECT_EQ(std::string(pid) + " 2M MSG: shown 2\n" + pid + " 1M ERR: always\n", out);
}
} // namespace
