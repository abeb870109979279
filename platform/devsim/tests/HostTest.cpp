// devsim-host serving generic devices from a board file; the test process
// is the client. One host serving several nodes.
#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

using devsim::test::HostProcess;
using plat::test::World;

// Runs devsim-host on a board text and checks it from three sides: client calls such as plat_open,
// plat_read and plat_devctl, the answers to control commands, and the log the host writes. The
// text here is the board shared by the fixture's tests, and the limits they expect, such as 4
// event records or 2 written frames, come from it. The host is a separate process, so tests wait
// for a log entry or a status text where a later step depends on its progress. The remaining tests
// cover parse errors, one host on two nodes, and exit statuses.
const char kHostBoard[] = "# generic devices\n"
                          "device spi /dev/spi20 mode=1 answer=A1A2\n"
                          "device i2c-regs /dev/i2c/i2c_0/io_map regs=00112233\n"
                          "line DAB2Rst\n"
                          "line Busy model 1\n"
                          "device devctl /dev/cputemp\n"
                          "devctl /dev/cputemp C0100903 0000000000008000 ret=5\n"
                          "device event /dev/ev0 queue=4\n"
                          "device frames /dev/most0 frame-max=8 queue=2 exclusive=1\n"
                          "device scripted /dev/chip0\n"
                          "on /dev/chip0 9F answer EF4018 line Busy 0 wait 20 line Busy 1\n"
                          "on /dev/chip0 devctl=C0040001 * answer 11223344\n";

// Two uppercase digits a byte, high half first, with no separators, so results compare directly
// with the byte strings used in board texts and logs.
std::string hex(const void* p, size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += d[((const uint8_t*)p)[i] >> 4];
        s += d[((const uint8_t*)p)[i] & 15];
    }
    return s;
}

// Every test gets its own world and host process, so state set by commands does not carry over.
// The host is declared after the world it runs in and is therefore destroyed before it.
class HostTest : public ::testing::Test
{
protected:
    World world;
    std::unique_ptr<HostProcess> host;
    void SetUp() override
    {
        // The host is given this file's path at start, so the file has to exist first.
        world.writeFile("local", "board.txt", kHostBoard);
        host.reset(new HostProcess(world, "local",
                                   {"devsim-host", "--board", "gen", "--file", world.nodeDir("local") + "/board.txt"}));
        ASSERT_TRUE(host->ready());
    }
    // The last argument has to match the --board name given in SetUp, or the tests would look at
    // another log.
    std::string log() const { return devsim::test::logPath(world, "local", "gen"); }
};

TEST_F(HostTest, StatusListsTheBoard)
{
    // The answer to status has one line per device, in the order of the board text. This call
    // returns the first, and the loop below collects the others up to the closing "ok".
    EXPECT_EQ(host->command("status"), "/dev/spi20 spi power=on opens=0 mode=1 client-mode=0");
    std::vector<std::string> lines;
    std::string line;
    while (host->process().readLine(line) && line != "ok")
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "/dev/i2c/i2c_0/io_map i2c-regs power=on opens=0 pointer=00",
                         "/dev/sysregs/DAB2Rst line power=on opens=0 level=0",
                         "/dev/sysregs/Busy line power=on opens=0 level=1 model",
                         "/dev/cputemp devctl power=on opens=0 codes=1",
                         "/dev/ev0 event power=on opens=0 queued=0 waiting=0",
                         "/dev/most0 frames power=on opens=0 control=0 packets=0 written=0 waiting=0",
                         "/dev/chip0 scripted power=on opens=0 rules=2 answers=0",
                     }));
}

TEST_F(HostTest, DevctlTemplatesAndFields)
{
    int fd = plat_open("/dev/cputemp", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t buf[16];
    // The filler shows which bytes the device writes: the template has 8 bytes, so the last 8 of
    // the 16 must still read 77.
    memset(buf, 0x77, sizeof buf);
    int info = 0;
    ASSERT_EQ(plat_devctl(fd, (int)0xC0100903u, buf, sizeof buf, &info), 0);
    EXPECT_EQ(info, 5);
    EXPECT_EQ(hex(buf, sizeof buf), "00000000000080007777777777777777");
    // The number after the dot is a byte offset into the answer. Four bytes at offset 8 lengthen
    // the 8-byte template to 12, which is why the next comparison covers 12 bytes.
    EXPECT_EQ(host->command("set /dev/cputemp C0100903.8 00000100"), "ok");
    EXPECT_EQ(host->command("set /dev/cputemp C0100903.ret 0"), "ok");
    ASSERT_EQ(plat_devctl(fd, (int)0xC0100903u, buf, sizeof buf, &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(hex(buf, 12), "000000000000800000000100");
    // plat_devctl returns the error number itself, unlike the open, read and write calls here,
    // which return -1 and set errno.
    EXPECT_EQ(plat_devctl(fd, (int)0xC0100904u, buf, sizeof buf, nullptr), ENOTTY);
    EXPECT_EQ(host->command("set /dev/cputemp zz 00"), "error bad devctl code 'zz'");
    plat_close(fd);
    // This is the first call's entry: in= holds the whole 16-byte buffer as the client passed it,
    // out= only the 8 bytes of the template.
    EXPECT_TRUE(
        devsim::test::logHasInOrder(log(), {"devctl /dev/cputemp cmd=C0100903 in=77777777777777777777777777777777 "
                                            "out=0000000000008000"}));
}

TEST_F(HostTest, EventRecordsReadAndNotify)
{
    int fd = plat_open("/dev/ev0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint8_t buf[8];
    // With O_NONBLOCK an empty queue fails at once with EAGAIN; the poll with timeout 0 likewise
    // reports nothing to read.
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(plat_poll(&p, 1, 0), 0);
    EXPECT_EQ(host->command("set /dev/ev0 push 0102"), "ok");
    EXPECT_EQ(host->command("set /dev/ev0 push 030405"), "ok");
    p.revents = 0;
    EXPECT_EQ(plat_poll(&p, 1, plat::test::scaledTimeout(5000)), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    // One read takes one record: the buffer has room for 8 bytes and 5 are queued, yet only the 2
    // of the first record come back.
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 2);
    EXPECT_EQ(hex(buf, 2), "0102");
    // The cut-off byte 05 is dropped rather than kept for the next read: further down the device
    // reports queued=0 while a new read waits.
    EXPECT_EQ(plat_read(fd, buf, 2), 2); // a record cut to the read's size
    EXPECT_EQ(hex(buf, 2), "0304");
    plat_close(fd);
    // A blocking read waits for the next record.
    int bfd = plat_open("/dev/ev0", O_RDONLY);
    ASSERT_GE(bfd, 0);
    // The read blocks its thread, so it runs apart from the test thread, which has to push the
    // record that ends it.
    auto reader = std::async(std::launch::async,
                             [bfd]
                             {
                                 uint8_t b[8];
                                 ssize_t n = plat_read(bfd, b, sizeof b);
                                 return n < 0 ? std::string("error") : hex(b, (size_t)n);
                             });
    // The read is held before the record comes.
    ASSERT_TRUE(plat::test::waitUntil(
        []
        {
            // waiting=1 with queued=0 proves that the read has reached the host. A push sent
            // earlier could be queued first, and the read would then return without ever having
            // waited.
            return devsim::test::controlAsk("gen", "").find("/dev/ev0 event power=on opens=1 queued=0 waiting=1") !=
                   std::string::npos;
        },
        plat::test::scaledTimeout(10000)));
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(host->command("set /dev/ev0 push AABB"), "ok");
    EXPECT_EQ(reader.get(), "AABB");
    plat_close(bfd);
    // The reader took AABB, so the queue is empty again: with queue=4 four records fit and the
    // fifth is refused.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(host->command("set /dev/ev0 push 00"), "ok");
    EXPECT_EQ(host->command("set /dev/ev0 push 00"), "error queue full");
}

TEST_F(HostTest, FrameQueueOrderLimitsAndExclusiveOpen)
{
    int fd = plat_open("/dev/most0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // exclusive=1 on the board line allows one open at a time, so the second fails while fd is
    // held.
    EXPECT_EQ(plat_open("/dev/most0", O_RDWR), -1);
    EXPECT_EQ(errno, EBUSY);
    uint8_t big[9] = {0};
    // One byte over frame-max=8. The refused frame takes no place in the queue, as two more writes
    // still fit below.
    EXPECT_EQ(plat_write(fd, big, 9), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    struct pollfd p = {fd, POLLOUT, 0};
    EXPECT_EQ(plat_poll(&p, 1, 0), 1);
    EXPECT_EQ(plat_write(fd, "\x01\x02", 2), 2);
    // The limit queue=2 counts frames, not bytes: this one-byte frame fills the second place, so
    // the next write gets EAGAIN and poll stops reporting POLLOUT.
    EXPECT_EQ(plat_write(fd, "\x03", 1), 1);
    EXPECT_EQ(plat_write(fd, "\x04", 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    p.revents = 0;
    EXPECT_EQ(plat_poll(&p, 1, 0), 0);
    // Draining one frame frees one place, which makes the device writable again for the frame that
    // was refused.
    EXPECT_EQ(host->command("set /dev/most0 drain 1"), "ok");
    p.revents = 0;
    EXPECT_EQ(plat_poll(&p, 1, plat::test::scaledTimeout(5000)), 1);
    EXPECT_EQ(plat_write(fd, "\x04", 1), 1);
    // Control frames come before packet frames.
    EXPECT_EQ(host->command("set /dev/most0 packet AA01"), "ok");
    // Queued after the packet but read before it.
    EXPECT_EQ(host->command("set /dev/most0 control CC"), "ok");
    uint8_t buf[8];
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 0xCC);
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 2);
    EXPECT_EQ(hex(buf, 2), "AA01");
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    plat_close(fd);
    EXPECT_TRUE(devsim::test::logHasInOrder(log(), {"frame-in /dev/most0 data=0102", "frame-in /dev/most0 data=03",
                                                    "frame-in /dev/most0 data=04", "frame-out /dev/most0 data=CC",
                                                    "frame-out /dev/most0 data=AA01"}));
    // Closed (the close reaches the board after the call returned): the next opener gets it.
    ASSERT_TRUE(devsim::test::waitForLog(log(), "close /dev/most0"));
    // Opened before the host had handled the close, the exclusive device could still answer EBUSY.
    fd = plat_open("/dev/most0", O_RDWR);
    EXPECT_GE(fd, 0);
    plat_close(fd);
}

TEST_F(HostTest, ScriptedRulesAnswerSetLinesAndWait)
{
    int fd = plat_open("/dev/chip0", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t buf[8];
    // With no rule triggered yet there is no answer to fetch, and the read returns 0 bytes instead
    // of an error.
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 0);
    // The byte 9F matches the first rule, which prepares the three-byte answer, sets Busy to 0,
    // waits, and sets it back to 1.
    EXPECT_EQ(plat_write(fd, "\x9F", 1), 1);
    EXPECT_EQ(plat_read(fd, buf, sizeof buf), 3);
    EXPECT_EQ(hex(buf, 3), "EF4018");
    uint8_t d[4] = {0};
    // The * in the second rule accepts whatever data comes with the code, here four zero bytes.
    // The code ending in 2 has no rule and gives ENOTTY.
    EXPECT_EQ(plat_devctl(fd, (int)0xC0040001u, d, 4, nullptr), 0);
    EXPECT_EQ(hex(d, 4), "11223344");
    EXPECT_EQ(plat_devctl(fd, (int)0xC0040002u, d, 4, nullptr), ENOTTY);
    plat_close(fd);
    // Busy went low at once and comes back after the wait.
    EXPECT_TRUE(devsim::test::waitForLog(log(), "line-set /dev/sysregs/Busy value=01"));
    // The read logged between the two line changes shows that the answer can be fetched while the
    // rule is still waiting.
    EXPECT_TRUE(
        devsim::test::logHasInOrder(log(), {"dev-w /dev/chip0 data=9F", "line-set /dev/sysregs/Busy value=00",
                                            "dev-r /dev/chip0 data=EF4018", "line-set /dev/sysregs/Busy value=01"}));
}

TEST_F(HostTest, ControlCommandsOnDevicesAndPowerCycle)
{
    // The rows run in order against one host and their effects stay: the register value, the line
    // level and the power state set here are checked after the loop. Some rows name a device by
    // the last part of its path, such as io_map for /dev/i2c/i2c_0/io_map.
    struct Case
    {
        const char* command;
        const char* answer;
    } const cases[] = {
        {"set /dev/spi20 mode 2", "ok"},
        {"set /dev/spi20 mode 9", "error bad mode '9'"},
        {"set /dev/spi20 colour red", "error no field 'colour' on /dev/spi20"},
        {"set /dev/spi20 answer 0G", "error bad bytes '0G'"},
        {"cut /dev/spi20 at=3", "error 'cut' not supported by /dev/spi20"},
        {"cut", "error usage: cut DEVICE ..."},
        {"set /dev/i2c/i2c_0/io_map 0x02 AB", "ok"},
        {"set io_map 300 AB", "error bad register '300'"},
        {"line DAB2Rst 1", "ok"},
        {"set /dev/sysregs/DAB2Rst level 7", "error usage: set LINE level 0|1"},
        {"fault nak io_map k=1", "ok"},
        {"fault nak io_map k=x", "error bad k 'x'"},
        {"clear", "ok"},
        {"power spi20 off", "ok"},
        {"jump /dev/spi20", "error unknown command 'jump'"},
    };
    for (auto& c : cases)
        EXPECT_EQ(host->command(c.command), c.answer) << c.command;
    // The last power row switched the device off; its node then refuses an open with ENXIO until
    // power is back.
    EXPECT_EQ(plat_open("/dev/spi20", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(host->command("power spi20 on"), "ok");
    int fd = plat_open("/dev/i2c/i2c_0/io_map", O_RDWR);
    ASSERT_GE(fd, 0);
    // Byte 12 goes in as the register number, 2, and is overwritten with that register's value.
    // The board text gave it 22, so AB proves that the set command took effect.
    uint8_t x[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    ASSERT_EQ(plat_devctl(fd, (int)0xC00C0504u, x, sizeof x, nullptr), 0);
    EXPECT_EQ(x[12], 0xAB);
    plat_close(fd);
    fd = plat_open("/dev/sysregs/DAB2Rst", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat_read(fd, x, 1), 1);
    // A line reads as one byte holding the number 0 or 1, not as a text digit.
    EXPECT_EQ(x[0], 1);
    plat_close(fd);
    // A power cycle of the node: the board as its file says, a fresh log.
    ASSERT_TRUE(host->powerCycle());
    fd = plat_open("/dev/sysregs/DAB2Rst", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(plat_read(fd, x, 1), 1);
    // The level 1 set by command is gone, since the board is built again from its file, where the
    // line starts at 0.
    EXPECT_EQ(x[0], 0);
    plat_close(fd);
    // The close reaches the board after the client's call returned.
    ASSERT_TRUE(devsim::test::waitForLog(log(), "close /dev/sysregs/DAB2Rst"));
    // This compares the whole log, not just an order of entries: anything left from before the
    // power cycle would fail it, and so would a close not yet logged.
    EXPECT_EQ(devsim::test::logTexts(log()),
              (std::vector<std::string>{"open /dev/sysregs/DAB2Rst", "line-r /dev/sysregs/DAB2Rst value=00",
                                        "close /dev/sysregs/DAB2Rst"}));
}

TEST(DevsimHostFiles, BadDeviceLinesNameTheirLine)
{
    World world;
    devsim::Board board("files");
    struct Case
    {
        const char* text;
        // Counted from 1 with blank lines included, so the last row, which starts with two empty
        // lines, expects 3.
        int line;
        const char* why;
    } const cases[] = {
        {"device spi /dev/s mode=7\n", 1, "bad mode '7'"},
        {"device spi /dev/s speed=1\n", 1, "unknown key 'speed' for spi"},
        {"device spi /dev/s mode=1 mode=2\n", 1, "key 'mode' given twice"},
        {"device spi dev/s\n", 1, "bad path 'dev/s'"},
        {"line A\nline A\n", 2, "line 'A' given twice"},
        {"line A model 2\n", 1, "bad initial level '2'"},
        {"register /dev/none r 0 4 0\n", 1, "no register bank '/dev/none'"},
        {"device regs /dev/r\nregister /dev/r a 0 3 0\n", 2, "bad width 3"},
        {"device scripted /dev/c\non /dev/c 9F jump 3\n", 2, "bad action 'jump'"},
        {"device i2c-regs /dev/i regs=0G\n", 1, "bad regs '0G' (hex pairs)"},
        {"\n\n"
         "device spi /dev/s answer="
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000\n",
         3, "value of 'answer' too long"},
    };
    for (auto& c : cases)
    {
        // A fresh board for each row keeps names from one text from counting as duplicates in the
        // next.
        devsim::Board b("files");
        try
        {
            devsim::loadBoardText(b, c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        }
        catch (const devsim::BoardFileError& e)
        {
            EXPECT_EQ(e.line, c.line) << c.text;
            EXPECT_EQ(e.why, c.why) << c.text;
        }
    }
    // One character over the limit, not counting the newline. The valid line before it makes the
    // expected number 2.
    std::string longLine(devsim::kBoardLineMax + 1, 'x');
    try
    {
        devsim::loadBoardText(board, "line A\n" + longLine + "\n");
        ADD_FAILURE() << "accepted a long line";
    }
    catch (const devsim::BoardFileError& e)
    {
        EXPECT_EQ(e.line, 2);
    }
}

TEST(DevsimMultiNode, OneHostServesEveryNode)
{
    World world("node a 1\nnode b 2\n");
    world.writeFile("a", "board.txt", "device spi /dev/spi20 answer=5A\n");
    // The board file lies only in node a's directory, yet with --all-nodes the host serves its
    // devices on b as well.
    HostProcess host(world, "a",
                     {"devsim-host", "--board", "m", "--all-nodes", "--file", world.nodeDir("a") + "/board.txt"});
    ASSERT_TRUE(host.ready());
    // From here the test acts as a program on a, so /dev/spi20 is a's own device and
    // /net/b/dev/spi20 is the one on b.
    world.enter("a");
    for (const char* path : {"/dev/spi20", "/net/b/dev/spi20"})
    {
        int fd = plat_open(path, O_RDWR);
        ASSERT_GE(fd, 0) << path;
        uint8_t b = 0;
        // The byte 00 clocked out is the mosi=00 in the log, and the read fetches the 5A that came
        // in with it. No mode key is given, so the log shows mode=0.
        EXPECT_EQ(plat_write(fd, &b, 1), 1);
        EXPECT_EQ(plat_read(fd, &b, 1), 1);
        EXPECT_EQ(b, 0x5A);
        plat_close(fd);
    }
    EXPECT_TRUE(
        devsim::test::logHasInOrder(devsim::test::logPath(world, "a", "m"), {"spi /dev/spi20 mode=0 mosi=00 miso=5A"}));
    // Each node keeps its own log, and b's entry names the device by its local path, without
    // /net/b.
    EXPECT_TRUE(
        devsim::test::logHasInOrder(devsim::test::logPath(world, "b", "m"), {"spi /dev/spi20 mode=0 mosi=00 miso=5A"}));
    // A command reaches every node's board.
    ASSERT_TRUE(host.process().writeLine("mark both"));
    std::vector<std::string> answers(2);
    ASSERT_TRUE(host.process().readLine(answers[0]));
    ASSERT_TRUE(host.process().readLine(answers[1]));
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"a: ok", "b: ok"}));
    // The result is a wait status, so WIFEXITED has to hold before the exit code in it means
    // anything.
    int st = host.stop();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // Both node hosts are gone with it.
    int fd = plat_open("/net/b/dev/spi20", O_RDWR);
    EXPECT_LT(fd, 0);
    if (fd >= 0)
        plat_close(fd);
}

TEST(DevsimHostOptions, BadOptionsEndWithStatus2)
{
    World world;
    struct Case
    {
        std::vector<std::string> argv;
        // Unusable options or files end with 2, while --help counts as success and ends with 0.
        int status;
    } const cases[] = {
        {{"devsim-host", "--node", "nowhere"}, 2},
        {{"devsim-host", "--board", "../up"}, 2},
        {{"devsim-host", "--frobnicate"}, 2},
        {{"devsim-host", "--file"}, 2},
        {{"devsim-host", "--file", "/nonexistent/board.txt"}, 2},
        {{"devsim-host", "--help"}, 0},
    };
    for (auto& c : cases)
    {
        auto p = world.spawn("local", c.argv);
        int st = p->wait();
        ASSERT_TRUE(WIFEXITED(st)) << c.argv.back();
        EXPECT_EQ(WEXITSTATUS(st), c.status) << c.argv.back();
    }
}

} // namespace
