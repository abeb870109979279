// What one message becomes on each output: the trace record, the kernel
// trace event, the system-log line and the console line.
#include "CaptureChannel.hpp"

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using tctest::CaptureChannel;
using tctest::Record;

namespace
{
// Captures what a call writes to stdout or stderr.
std::string captureFd(int fd, const std::function<void()>& f)
{
    fflush(stdout);
    fflush(stderr);
    char path[] = "/tmp/tcconsoleXXXXXX";
    int tmp = mkstemp(path);
    int saved = dup(fd);
    dup2(tmp, fd);
    f();
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    std::string text = tctest::readFile(path);
    close(tmp);
    unlink(path);
    return text;
}

class Emission : public ::testing::Test
{
protected:
    plat::test::World world;
    CaptureChannel channel;
    CZyTraceHelper* helper = nullptr;

    void SetUp() override
    {
        world.enableSlog("local");
        world.enableKtrace("local");
        helper = CZyTraceHelper::getInstance();
        helper->setChannel(&channel);
        CZyTraceScopeManager::getInstance()->setSilent(false);
    }
    void TearDown() override { helper->setChannel(nullptr); }

    std::vector<plat::test::SlogRecord> slog() { return world.slog("local"); }
};

int gErrorCalls = 0;
void countErrors(const CZyTraceScopeDef&, void* user)
{
    ++*static_cast<int*>(user);
    errno = EBADF;
}
} // namespace

TEST_F(Emission, OneMessageOnEveryOutput)
{
    CZyTraceScopeDef def("em_all", "point", ZyTraceLevel::MESSAGE, 0x0F);
    def.mAuxiliary = 7;
    def.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScope scope(def);
    const std::string out = captureFd(1, [&] { scope.sendFormattedMessage("v=%d", 42); });

    std::vector<Record> r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(17, r[0].kind);
    EXPECT_EQ(0x40, r[0].value);
    EXPECT_EQ(21, r[0].shortLength);
    const uint32_t ms = r[0].u32(0);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    const uint32_t tid = static_cast<uint32_t>(ZyOperatingSystem::getCurrentTID());
    EXPECT_EQ(pid, r[0].u32(4));
    EXPECT_EQ(tid, r[0].u32(8));
    EXPECT_EQ(std::string("\0\0", 2) + std::string(reinterpret_cast<const char*>(&def.mIndex), 2) +
                  std::string("v=42\0", 5),
              r[0].body.substr(12));

    char line[128];
    snprintf(line, sizeof line, "[MSG]@%u (%u.%u): v=42\n", ms, pid, tid);
    EXPECT_EQ(line, out);

    bool seen = false;
    for (const auto& k : world.ktrace("local"))
    {
        if (k.kind == 'T' && k.event == 0x307)
        {
            EXPECT_EQ("[MSG] v=42", k.payload);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);

    snprintf(line, sizeof line, "[MSG]@%u (%u.%u): v=42", ms, pid, tid);
    seen = false;
    for (const auto& s : slog())
    {
        if (s.text.find(line) != std::string::npos)
        {
            EXPECT_EQ(5, s.severity);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(Emission, SeverityStreamAndScopeNameFollowTheLevel)
{
    struct Case
    {
        unsigned char level;
        int severity;
        int fd;
        const char* prefix;
    };
    const Case cases[] = {
        {ZyTraceLevel::ERROR, 3, 2, "ERR"},
        {ZyTraceLevel::WARNING, 4, 2, "WRN"},
        {ZyTraceLevel::MESSAGE, 5, 1, "MSG"},
    };
    CZyTraceScopeDef def("em_sev", "p", 0x62, ZyTraceMedia::SYSLOG | ZyTraceMedia::CONSOLE | 0x80);
    for (const Case& c : cases)
    {
        const std::string text = std::string("text-") + c.prefix;
        const std::string out = captureFd(c.fd, [&] { helper->sendTraceMsg(c.level, text.c_str(), &def); });
        EXPECT_NE(std::string::npos, out.find(std::string("[") + c.prefix + "]@")) << out;
        EXPECT_NE(std::string::npos, out.find("): <em_sev_p> " + text + "\n")) << out;
        bool seen = false;
        for (const auto& s : slog())
        {
            if (s.text.find("): " + text) != std::string::npos)
            {
                EXPECT_EQ(c.severity, s.severity);
                seen = true;
            }
        }
        EXPECT_TRUE(seen) << c.prefix;
    }
    EXPECT_TRUE(channel.records().empty()); // media without 0x01
}

TEST_F(Emission, LongTextsAreCutPerOutput)
{
    CZyTraceScopeDef def("em_long", "p", ZyTraceLevel::MESSAGE, 0x0B);
    def.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScope scope(def);
    const std::string text(500, 'x');
    // Formatted: every output gets the first 399 characters.
    std::string out = captureFd(1, [&] { scope.sendFormattedMessage("%s", text.c_str()); });
    std::vector<Record> r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(16u + 400u, r[0].body.size());
    EXPECT_EQ(std::string(399, 'x'), r[0].text(16));
    EXPECT_NE(std::string::npos, out.find(": " + std::string(399, 'x') + "\n"));
    // The kernel-trace text fits 255 characters with its prefix.
    for (const auto& k : world.ktrace("local"))
    {
        if (k.kind == 'T' && k.event == 0x300)
        {
            EXPECT_EQ("[MSG] " + std::string(249, 'x'), k.payload);
        }
    }
    // Not formatted: the console gets it whole, the record its first 399.
    channel.clear();
    out = captureFd(1, [&] { scope.sendMessage(text.c_str()); });
    EXPECT_NE(std::string::npos, out.find(": " + text + "\n"));
    r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(std::string(399, 'x'), r[0].text(16));
}

TEST_F(Emission, DisabledLevelsSendNothingAndUnconditionalOnesDo)
{
    CZyTraceScopeDef def("em_off", "p", ZyTraceLevel::ERROR);
    CZyTraceScope scope(def);
    int formatted = 0;
    auto count = [&formatted]() { return ++formatted; };
    scope.sendFormattedMessage("%d", count());
    scope.sendFormattedWarning("%d", 1);
    scope.sendMessage("x");
    scope.sendHexArray(reinterpret_cast<const unsigned char*>("ab"), 2);
    EXPECT_TRUE(channel.records().empty());
    // Arguments are evaluated by the caller; the formatting itself is skipped.
    EXPECT_EQ(1, formatted);

    def.setLevel(0);
    scope.sendMessageUnconditionally("forced %d", 1);
    std::vector<Record> r = channel.records();
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(24, r[0].kind); // announced before its first record
    EXPECT_EQ("em_off_p", r[0].text(9));
    EXPECT_EQ("forced 1", r[1].text(16));
}

TEST_F(Emission, HexArrayLines)
{
    CZyTraceScopeDef def("em_hex", "p", ZyTraceLevel::MESSAGE);
    def.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScope scope(def);
    unsigned char data[23];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<unsigned char>(i * 11);
    scope.sendHexArray(data, sizeof data);
    scope.sendHexArray(data, 0);
    std::vector<Record> r = channel.records();
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ("HexArray: len = 23", r[0].text(16));
    EXPECT_EQ("00 0B 16 21 2C 37 42 4D 58 63", r[1].text(16));
    EXPECT_EQ("6E 79 84 8F 9A A5 B0 BB C6 D1", r[2].text(16));
    EXPECT_EQ("DC E7 F2", r[3].text(16));
}

TEST_F(Emission, EntryExitAndIdentifiedTraces)
{
    static const char identifier[] = "image text";
    CZyTraceScopeDef named("em_blk", "p", 0x0C, 0x01);
    named.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScopeDef byAddress("em_addr", nullptr, 0x4C, 0x01);
    CZyTraceScope a(named);
    CZyTraceScope b(byAddress);
    a.enter();
    errno = 1234; // the capture channel sets EIO on every write
    a.exit();
    EXPECT_EQ(1234, errno);
    b.enter();
    b.sendFormattedMessageEx(identifier, "n=%d", 3);
    std::vector<Record> r = channel.records();
    ASSERT_EQ(5u, r.size());
    // Entry and exit carry one 0 byte instead of a text.
    EXPECT_EQ(17, r[0].kind);
    EXPECT_EQ(0x04, r[0].value);
    EXPECT_EQ(17u, r[0].body.size());
    EXPECT_EQ(0x08, r[1].value);
    // A scope without point name is announced by address (kind 41).
    EXPECT_EQ(41, r[2].kind);
    EXPECT_EQ(3, r[2].value);
    EXPECT_EQ(13u, r[2].body.size());
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(byAddress.mScopeName)), r[2].u32(9));
    EXPECT_EQ(40, r[3].kind);
    EXPECT_EQ(20u, r[3].body.size());
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(byAddress.mScopeName)), r[3].u32(16));
    EXPECT_EQ(40, r[4].kind);
    EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(identifier)), r[4].u32(16));
    EXPECT_EQ("n=3", r[4].text(20));
    EXPECT_EQ(24u, r[4].body.size());
}

TEST_F(Emission, FormattedTextsOfTraceClientScopesMakeTheRecordsOfTheirText)
{
    // A scope traced to the trace client alone gets its text formatted
    // into the record: the same record as the text sent as it is, up to
    // 399 characters, for texts that fit a small block and ones that do not.
    CZyTraceScopeDef def("em_direct", "p", ZyTraceLevel::MESSAGE, ZyTraceMedia::TRACE_CLIENT);
    def.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScope scope(def);
    const unsigned room = CZyTraceMessageData::CZyBodyStream::sPooledCapacity - 16;
    for (unsigned length : {0u, 12u, room - 2, room - 1, room, room + 1, 398u, 399u, 400u, 700u})
    {
        const std::string text(length, 'd');
        channel.clear();
        scope.sendFormattedMessage("%s", text.c_str());
        scope.sendMessage(text.c_str());
        const std::vector<Record> r = channel.records();
        ASSERT_EQ(2u, r.size()) << length;
        const size_t kept = length < 399 ? length : 399;
        EXPECT_EQ(16u + kept + 1, r[0].body.size()) << length;
        EXPECT_EQ(r[1].body.size(), r[0].body.size()) << length;
        EXPECT_EQ(r[1].body.substr(4), r[0].body.substr(4)) << length; // all but the time
        EXPECT_EQ(r[1].shortLength, r[0].shortLength) << length;
        EXPECT_EQ(17, r[0].kind);
        EXPECT_EQ(ZyTraceLevel::MESSAGE, r[0].value);
    }
    channel.clear();
    scope.sendFormattedMessage("v=%d %s", 42, "x");
    std::vector<Record> r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("v=42 x", r[0].text(16));
    EXPECT_EQ(static_cast<uint32_t>(getpid()), r[0].u32(4));
    EXPECT_EQ(def.mIndex, r[0].u16(14));
}

TEST_F(Emission, ARecordsTimeIsTheMonotonicClockInMilliseconds)
{
    // Formatted into the record and sent as it is: both between two
    // readings of the system's monotonic clock.
    CZyTraceScopeDef def("em_time", "p", ZyTraceLevel::MESSAGE, ZyTraceMedia::TRACE_CLIENT);
    def.mState = CZyTraceScopeDef::STATE_SENT;
    CZyTraceScope scope(def);
    const uint64_t before = ZyOperatingSystem::getMonotonicTime() / 1000000u;
    scope.sendFormattedMessage("t=%d", 1);
    scope.sendMessage("t");
    const uint64_t after = ZyOperatingSystem::getMonotonicTime() / 1000000u;
    const std::vector<Record> r = channel.records();
    ASSERT_EQ(2u, r.size());
    for (const Record& record : r)
    {
        EXPECT_LE(static_cast<uint32_t>(before), record.u32(0));
        EXPECT_GE(static_cast<uint32_t>(after), record.u32(0));
    }
}

TEST_F(Emission, ErrorHandlerRunsOncePerError)
{
    CZyTraceScopeDef def("em_err", "p", ZyTraceLevel::ERROR);
    def.mState = CZyTraceScopeDef::STATE_SENT;
    int calls = 0;
    dbgSetErrorHandler(countErrors, &calls);
    dbgScopedErrorEx2(&def, "id", "e%d", 1);
    EXPECT_EQ(1, calls);
    dbgScopedError(&def, "e%d", 2);
    EXPECT_EQ(2, calls);
    CZyTraceScope(def).sendFormattedError("e%d", 3);
    EXPECT_EQ(3, calls);
    dbgError("anonymous"); // no handler call without a definition
    EXPECT_EQ(3, calls);
    dbgSetErrorHandler(nullptr, nullptr);
    std::vector<Record> r = channel.records();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ("anonymous", r.back().text(16));
    (void)gErrorCalls;
}

TEST_F(Emission, AfterTheHelperIsGoneTestedCallsSendNothing)
{
    CZyTraceScopeDef def("em_gone", "p", ZyTraceLevel::MESSAGE);
    ASSERT_EQ(ZyTraceLevel::MESSAGE, def.mEffectiveLevel);
    helper->setChannel(nullptr);
    CZyTraceHelper::destroy();
    CZyTraceScope(def).sendFormattedMessage("x");
    dbgMessage("x");
    // A definition made now stays silent although its level asks for messages.
    CZyTraceScopeDef late("em_late", "p", ZyTraceLevel::MESSAGE);
    EXPECT_EQ(0, isMessageActive(&late));
    EXPECT_EQ(0, late.mEnableMask);
    helper = CZyTraceHelper::getInstance();
    helper->setChannel(&channel);
    EXPECT_TRUE(channel.records().empty());
}
