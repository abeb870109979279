// Execution of the trace server's commands and remote callbacks inside one
// process, observed through the records they send.
#include "CaptureChannel.hpp"

#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceCommand.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyAssert.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using tctest::CaptureChannel;
using tctest::Record;

namespace
{
int gChanges = 0;
void countChange()
{
    ++gChanges;
}

class Commands : public ::testing::Test
{
protected:
    plat::test::World world;
    CaptureChannel channel;
    CZyTraceHelper* helper = nullptr;
    CZyTraceScopeManager& scopes = *CZyTraceScopeManager::getInstance();

    void SetUp() override
    {
        world.enableSlog("local");
        helper = CZyTraceHelper::getInstance();
        helper->setChannel(&channel);
        helper->setProcessName("proc");
        scopes.setSilent(false);
        gblTraceSIDInfoSentFlag = 1;
    }
    void TearDown() override
    {
        helper->setChannel(nullptr);
        scopes.setTraceScopeDefChangeHandler(nullptr);
    }

    std::vector<uint8_t> kindsOf(unsigned code, unsigned value = 0)
    {
        channel.clear();
        helper->executeCmd(code, static_cast<int>(value));
        return tctest::kinds(channel.records());
    }

    CZyTraceCommand call(unsigned short index, unsigned short token, const std::string& rest)
    {
        CZyTraceCommand cmd(9);
        cmd.writeData(index);
        cmd.writeData(token);
        for (char c : rest)
        {
            const unsigned char b = static_cast<unsigned char>(c);
            cmd.writeData(b);
        }
        return cmd;
    }
};

int gLastArgument = -1;
int remember(int argument)
{
    gLastArgument = argument;
    return argument * 2;
}
} // namespace

TEST_F(Commands, ReplyingCommandsSendTheirRecords)
{
    helper->setSIDIdentInfo("id");
    struct Case
    {
        unsigned code;
        std::vector<uint8_t> kinds;
    };
    const unsigned n = scopes.getNumberOfScopes();
    std::vector<uint8_t> list = {20, 18};
    for (unsigned i = 0; i < n; ++i)
    {
        const CZyTraceScopeDef* d = scopes.getScopeDef(i);
        list.push_back(d->mPointName != nullptr ? 24 : 41);
        if (i % (n < 10 ? 1 : n < 100 ? 10 : 50) == 0)
            list.push_back(18);
    }
    const Case cases[] = {
        {1, {23, 46}},
        {2, list},
        {7, {20}},
        {16, {45}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.kinds, kindsOf(c.code)) << c.code;
    }
    helper->setSIDIdentInfo(nullptr);
}

TEST_F(Commands, ScopeListOf25SendsProgressEveryTen)
{
    std::vector<std::unique_ptr<CZyTraceScopeDef>> extra;
    while (scopes.getNumberOfScopes() < 25)
        extra.push_back(std::make_unique<CZyTraceScopeDef>("cmd_list", "p"));
    ASSERT_EQ(25u, scopes.getNumberOfScopes());
    channel.clear();
    helper->replyScopeList();
    std::vector<uint32_t> progress;
    int scopeRecords = 0;
    for (const Record& r : channel.records())
    {
        if (r.kind == 18)
            progress.push_back(r.value == 0 ? 1000 + r.u32(4) : r.u32(4));
        scopeRecords += r.kind == 24 || r.kind == 41 ? 1 : 0;
    }
    EXPECT_EQ((std::vector<uint32_t>{1025, 0, 10, 20}), progress);
    EXPECT_EQ(25, scopeRecords);
}

TEST_F(Commands, SettingCommandsChangeScopes)
{
    std::vector<std::unique_ptr<CZyTraceScopeDef>> defs;
    while (scopes.getNumberOfScopes() < 8)
        defs.push_back(std::make_unique<CZyTraceScopeDef>("cmd_set", "p"));
    CZyTraceScopeDef* five = scopes.getScopeDef(5);
    CZyTraceScopeDef* six = scopes.getScopeDef(6);
    scopes.setTraceScopeDefChangeHandler(countChange);
    gChanges = 0;
    struct Case
    {
        unsigned code;
        unsigned value;
        unsigned char level5, level6, media5, media6;
    };
    const Case cases[] = {
        {3, 0x00400005, 0x40, 0, 1, 1}, {11, 0x02620005, 0x62, 0x62, 1, 1}, {15, 0x02400005, 0, 0, 0x40, 0x40},
        {14, 0x00090006, 0, 0, 1, 9},   {11, 0x0040FFFF, 0, 0, 1, 1}, // first -1, count 0: nothing
    };
    int expectedChanges = 0;
    for (const Case& c : cases)
    {
        five->setLevel(0);
        six->setLevel(0);
        five->mMedia = six->mMedia = 1;
        helper->executeCmd(c.code, static_cast<int>(c.value));
        EXPECT_EQ(++expectedChanges, gChanges) << c.code;
        EXPECT_EQ(c.level5, five->mLevel) << c.code;
        EXPECT_EQ(c.level6, six->mLevel) << c.code;
        EXPECT_EQ(c.media5, five->mMedia) << c.code;
        EXPECT_EQ(c.media6, six->mMedia) << c.code;
    }
    helper->executeCmd(4, 1);
    EXPECT_TRUE(scopes.isSilent());
    helper->executeCmd(4, 0);
    EXPECT_FALSE(scopes.isSilent());
    // 18 clears the sent bits and the identification flag.
    five->mState = 1;
    helper->executeCmd(18, 0);
    EXPECT_EQ(0, five->mState);
    EXPECT_EQ(0, gblTraceSIDInfoSentFlag);
    gblTraceSIDInfoSentFlag = 1;
    // Unknown codes are only logged.
    for (unsigned code : {0u, 5u, 10u, 19u})
    {
        EXPECT_TRUE(kindsOf(code, 7).empty());
        bool logged = false;
        for (const auto& s : world.slog("local"))
            logged = logged ||
                     s.text.find("Unknown trace command=" + std::to_string(code) + ", value=7") != std::string::npos;
        EXPECT_TRUE(logged) << code;
    }
    // 13 with another value than 0 or 1 does nothing.
    EXPECT_TRUE(kindsOf(13, 2).empty());
}

// Definitions made on one thread while another turns tracing silent (a
// library loaded while the server's command comes) end silent with the rest.
TEST_F(Commands, ScopesMadeWhileAnotherThreadSilencesEndSilent)
{
    for (int round = 0; round < 50; ++round)
    {
        scopes.setSilent(false);
        std::vector<std::unique_ptr<CZyTraceScopeDef>> made;
        std::thread maker(
            [&made]
            {
                for (int i = 0; i < 40; ++i)
                    made.push_back(std::make_unique<CZyTraceScopeDef>("Race", "made"));
            });
        for (int i = 0; i < 20; ++i)
            scopes.setSilent(i % 2 == 0);
        scopes.setSilent(true);
        maker.join();
        for (std::size_t i = 0; i < made.size(); ++i)
            ASSERT_EQ(0, made[i]->getEnableMask()) << "round " << round << ", definition " << i;
    }
    scopes.setSilent(false);
}

TEST_F(Commands, CallbacksReceiveArgumentsAndRows)
{
    CZyTraceCallbackDef def(remember, "cmd_cb", "test callback");
    CZyTraceCallbackParam a(def, "a", 1);
    CZyTraceCallbackParam s(def, "s", 2);
    CZyTraceCallbackRetVal out(def, "out", 3);
    CZyTraceCallbackDef plain(remember, "cmd_plain", "no parameters");
    unsigned short index = 0;
    unsigned short plainIndex = 0;
    for (unsigned i = 0; i < CZyTraceCallbackManager::getInstance()->getNumberOfCallbacks(); ++i)
    {
        if (CZyTraceCallbackManager::getInstance()->getCallbackDef(i) == &def)
            index = static_cast<unsigned short>(i);
        if (CZyTraceCallbackManager::getInstance()->getCallbackDef(i) == &plain)
            plainIndex = static_cast<unsigned short>(i);
    }
    // Argument 3; a = 7 (row 0), a = 9 (row 1), s = "xy" (row 1); an element
    // for position 5 is skipped by its first byte.
    helper->execute(call(index, 77,
                         std::string("\x03\x00\x00\x00", 4) + std::string("\x00\x00\x00\x07\x00\x00\x00", 7) +
                             std::string("\x00\x01\x00\x09\x00\x00\x00", 7) + std::string("\x01\x01\x00\x02\x00xy", 7) +
                             std::string("\x05", 1)));
    EXPECT_EQ(3, gLastArgument);
    EXPECT_EQ(2, def.getRowsReceived());
    int v = -1;
    EXPECT_TRUE(def.getInt(a, v));
    EXPECT_EQ(7, v);
    def.setCurrentRow(1);
    EXPECT_TRUE(def.getInt(a, v));
    EXPECT_EQ(9, v);
    CZyString text;
    EXPECT_TRUE(def.getString(s, text));
    EXPECT_STREQ("xy", text.getBuffer());
    def.setCurrentRow(0);
    EXPECT_FALSE(def.getString(s, text));
    // The wrong type is reported and leaves 0.
    const std::uint32_t asserts = CZyAsserter::getOccuredAssertions();
    EXPECT_FALSE(def.getInt(s, v));
    EXPECT_EQ(0, v);
    EXPECT_EQ(asserts + 1, CZyAsserter::getOccuredAssertions());
    std::vector<Record> r = channel.records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(30, r[0].kind);
    EXPECT_EQ(index, r[0].u32(4));
    EXPECT_EQ(77, r[0].u16(8));
    EXPECT_EQ(6u, r[0].u32(12));

    // Without declared parameters a default element replaces the argument.
    helper->execute(
        call(plainIndex, 1, std::string("\x03\x00\x00\x00", 4) + std::string("\x00\x00\x00\x2A\x00\x00\x00", 7)));
    EXPECT_EQ(42, gLastArgument);
    helper->execute(call(plainIndex, 1, std::string("\x04\x00\x00\x00", 4)));
    EXPECT_EQ(4, gLastArgument);

    // An index equal to the count is ignored without a reply.
    channel.clear();
    gLastArgument = -1;
    helper->execute(call(static_cast<unsigned short>(CZyTraceCallbackManager::getInstance()->getNumberOfCallbacks()), 1,
                         std::string(4, '\0')));
    EXPECT_TRUE(channel.records().empty());
    EXPECT_EQ(-1, gLastArgument);
}

TEST_F(Commands, ReturnValuesAreCut)
{
    CZyTraceCallbackDef def(remember, "cmd_ret", "returns");
    CZyTraceCallbackRetVal text(def, "text", 2);
    CZyTraceCallbackRetVal bytes(def, "bytes", 3);
    std::unique_ptr<CZyTraceCallbackDef> other(
        static_cast<CZyTraceCallbackDef*>(createCallbackDef(remember, "cmd_other", "other")));
    CZyTraceCallbackRetVal foreign(*other, "x", 1);
    def.setReturnRow(3);
    def.returnString(text, CZyString(std::string(300, 's').c_str()));
    const std::string big(500, 'b');
    def.returnArray(bytes, reinterpret_cast<const unsigned char*>(big.data()), 500);
    def.returnInt(foreign, 1); // not one of this definition's return values
    std::vector<Record> r = channel.records();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(38, r[0].kind); // "Callback string retval truncated" at level 0x20
    EXPECT_EQ(0x20, r[0].value);
    EXPECT_EQ(0, r[0].u16(8));
    EXPECT_EQ("Callback string retval truncated", r[0].text(12));
    EXPECT_EQ(31, r[1].kind);
    EXPECT_EQ(0, r[1].value);
    EXPECT_EQ(4u + 253u, r[1].body.size());
    EXPECT_EQ(3, r[1].u16(0));
    EXPECT_EQ(std::string(252, 's'), r[1].text(4));
    EXPECT_EQ(1, r[2].value);
    EXPECT_EQ(404u, r[2].body.size());
    EXPECT_EQ(408, r[2].shortLength);
}

TEST(TraceThreadConfig, ProcessNameIsTheLastPathPart)
{
    struct Case
    {
        const char* given;
        const char* process;
    };
    const Case cases[] = {{"/usr/bin/app", "app"}, {"app", "app"}, {"/app", "app"}};
    for (const Case& c : cases)
    {
        CTraceThread::CZyConfig config(0, nullptr, c.given, CZyNullTracePersistence::sInstance);
        EXPECT_STREQ(c.process, config.mProcessName);
        EXPECT_STREQ(c.given, config.mChannel->getProcessName());
    }
}

TEST(TraceThread, WithoutServerAndCacheRunReturnsAtOnce)
{
    plat::test::World world;
    char arg0[] = "prog";
    char* argv[] = {arg0, nullptr};
    CTraceThread::CZyConfig config(1, argv, "lonely", CZyNullTracePersistence::sInstance);
    CTraceThread thread(config);
    const auto start = std::chrono::steady_clock::now();
    thread.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_FALSE(config.mChannel->isConnected());
}
