// The node's system log read as events through "/dev/slog".
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/slog.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <vector>

using plat::test::World;

namespace
{
// A single read of up to 16384 bytes, which may return several events back to back. A failed read
// is recorded and gives an empty vector, so callers check the size or compare the whole before
// they rely on the words.
std::vector<uint32_t> readEvents(int fd)
{
    std::vector<uint32_t> w(4096);
    ssize_t n = plat_read(fd, w.data(), w.size() * 4);
    EXPECT_GT(n, 0) << strerror(errno);
    w.resize(n > 0 ? size_t(n) / 4 : 0);
    return w;
}

// Writes a raw log line, which lets a test choose the time and code. The stream is a temporary, so
// the line is flushed and closed before the next statement reads the log.
void appendRecord(World& w, const std::string& node, const std::string& line)
{
    std::ofstream(w.nodeDir(node) + "/slog", std::ios::app) << line << "\n";
}

// Arms a timeout for the calling thread's next blocking call, so it must come right before that
// call. 50 ms become 50000000 ns.
void armTimeout(long ms)
{
    uint64_t ns = uint64_t(ms) * 1000000ULL;
    ASSERT_EQ(0, plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr));
}
} // namespace

TEST(SlogDevice, RecordsBecomeEventWords)
{
    World w;
    w.enableSlog("local");
    w.enter("local");
    // The first field is the time in ns, and 1234, 4 and the rest are code, severity and text. The
    // node name and the two numbers after it do not appear in the event words.
    appendRecord(w, "local", "1700000000123456789 local 10 1 1234 4 hello world");
    appendRecord(w, "local", "1700000001999000000 local 10 1 7 2 ");
    ASSERT_GT(plat_slogf(PLAT_SLOG_SETCODE(0xA0, 0x4E22), PLAT_SLOG_ERROR, "n=%d", 42), 0);
    int fd = plat_open("/dev/slog", O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::vector<uint32_t> ev = readEvents(fd);
    // The time of the record written by plat_slogf is not known beforehand, so it is taken from
    // the log itself.
    const auto rec = w.slog("local").back();
    const uint32_t ms = uint32_t((rec.ns / 1000000) % 1000);
    // The first word holds the text's word count in its low 8 bits, the severity from bit 8 and
    // the milliseconds from bit 12. Code, seconds and text follow, the text with its first
    // character in the lowest byte. The terminating zero counts: "hello world" needs 12 bytes, so
    // 3 words, and "n=42" needs 5, so 2.
    const std::vector<uint32_t> want = {// "hello world": 3 text words, severity 4, text, 123 ms
                                        3u | (4u << 8) | 0x800u | (123u << 12), 1234u, 1700000000u, 0x6c6c6568u,
                                        0x6f77206fu, 0x00646c72u,
                                        // empty text: one word of zeros, severity 2, 999 ms
                                        1u | (2u << 8) | 0x800u | (999u << 12), 7u, 1700000001u, 0u,
                                        // "n=42" and its terminating zero
                                        2u | (2u << 8) | 0x800u | (ms << 12), uint32_t(PLAT_SLOG_SETCODE(0xA0, 0x4E22)),
                                        uint32_t(rec.ns / 1000000000), 0x32343d6eu, 0u};
    EXPECT_EQ(want, ev);
    EXPECT_EQ(4u, PLAT_SLOG_EVENT_SEVERITY(ev[0]));
    EXPECT_EQ(123u, PLAT_SLOG_EVENT_MSEC(ev[0]));
    EXPECT_EQ(3u, PLAT_SLOG_EVENT_COUNT(ev[0]));
    // Text beyond 255 words is cut there.
    appendRecord(w, "local", "1 local 1 1 1 5 " + std::string(2000, 'z'));
    const std::vector<uint32_t> big = readEvents(fd);
    // 255 words are 1020 bytes: 1019 characters and the terminating zero, hence three z and a zero
    // in the last word.
    ASSERT_EQ(3u + 255u, big.size());
    EXPECT_EQ(255u, PLAT_SLOG_EVENT_COUNT(big[0]));
    EXPECT_EQ(0x007a7a7au, big.back());
    // A buffer too small for the next event.
    appendRecord(w, "local", "1 local 1 1 1 5 abcdefgh");
    // Three words would hold the part before the text, but the event needs six, as 8 characters
    // and a zero fill three more. It is refused, not cut short.
    uint32_t small[3];
    EXPECT_EQ(-1, plat_read(fd, small, sizeof small));
    EXPECT_EQ(EMSGSIZE, errno);
    plat_close(fd);
}

TEST(SlogDevice, ReadBlocksForNewRecordsAndTimesOut)
{
    World w;
    w.enableSlog("local");
    w.enter("local");
    int fd = plat_open("/dev/slog", O_RDONLY);
    ASSERT_GE(fd, 0);
    // The log is empty, so without the timeout this read would wait for good.
    armTimeout(50);
    uint32_t buf[512];
    EXPECT_EQ(-1, plat_read(fd, buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    ssize_t got = 0;
    // The record may be written before or after this read begins; either way it is unread and ends
    // the wait. got is looked at only after the join.
    std::thread reader([&] { got = plat_read(fd, buf, sizeof buf); });
    plat_slogf(1, PLAT_SLOG_NOTICE, "wake");
    reader.join();
    // Three leading words and two for "wake" with its zero.
    ASSERT_EQ(ssize_t(5 * 4), got);
    EXPECT_EQ(0, memcmp(&buf[3], "wake", 5));
    plat_close(fd);
}

TEST(SlogDevice, EraseEmptiesTheLogAndOtherNodesAreReached)
{
    World w("node local 1\nnode other 2\nlink local other\n");
    w.enableSlog("local");
    w.enableSlog("other");
    w.enter("local");
    appendRecord(w, "other", "5000000000 other 1 1 9 3 far away");
    plat_slogf(1, PLAT_SLOG_NOTICE, "near");
    int fd = plat_open("/net/other/dev/slog", O_RDONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const std::vector<uint32_t> ev = readEvents(fd);
    // Three leading words and three for "far away" with its zero. An exact 6 also shows that
    // "near" from the local log is not mixed in.
    ASSERT_EQ(6u, ev.size());
    EXPECT_EQ(9u, ev[1]);
    EXPECT_EQ(0, memcmp(&ev[3], "far away", 9));
    plat_close(fd);
    // Unlinking the device empties the log of this node alone; the device can be opened again
    // afterwards.
    ASSERT_EQ(0, plat_unlink("/dev/slog"));
    EXPECT_TRUE(w.slog("local").empty());
    EXPECT_FALSE(w.slog("other").empty());
    // The log still takes and shows records.
    ASSERT_GT(plat_slogf(1, PLAT_SLOG_NOTICE, "after"), 0);
    fd = plat_open("/dev/slog", O_RDONLY);
    const std::vector<uint32_t> after = readEvents(fd);
    ASSERT_EQ(5u, after.size());
    EXPECT_EQ(0, memcmp(&after[3], "after", 6));
    plat_close(fd);
    EXPECT_EQ(-1, plat_open("/dev/slog", O_WRONLY));
    ASSERT_EQ(0, plat_unlink("/dev/slog"));
    plat_slogf(1, PLAT_SLOG_NOTICE, "shown");
    auto info = w.spawn("local", {World::binary("plat-sloginfo")});
    std::string line, all;
    // Reads until the tool closes its output, so its exit status is asked for once everything has
    // been printed.
    while (info->readLine(line))
        all += line + "\n";
    EXPECT_NE(std::string::npos, all.find(" shown\n")) << all;
    EXPECT_EQ(0, info->wait());
}
