// The DSP mute handler in a framework process of its own, against
// dspmute-standin (the audio management's stand-in) in a world with a name
// registry. The handler gets NAL events in its thread as the NetServices
// wrapper hands them on; what it sent is read from the stand-in's lines,
// what it did from its traces in the system log.
#include <most/GNalTypes.hpp>
#include <most/GResManager.hpp>

#include <interfaces/DSYSDspMuteEvents.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
char const kDspMuteImport[] = "AudioManagement.DSYSDspMute";

enum : unsigned short
{
    DSP_MOST_THREAD = 0,
    DSP_DSI_SEND = 1,
    DSP_DSI_RECEIVE = 2,
    DSP_MAIN_THREAD = 3
};

struct SDspTables
{
    SDspTables()
        : registry{{kDspMuteImport, CZyComponentAddress(DSP_DSI_SEND, 0), 0, false, true, DSYSDspMute::MAJOR_VERSION,
                    DSYSDspMute::MINOR_VERSION, true, true, true, false}},
          imports{SZyDSIImportEntry(kDspMuteImport, 0, DSYSDspMute::MAJOR_VERSION, DSYSDspMute::MINOR_VERSION,
                                    &DSYSDspMute::deserializeResponseEventDSI, &DSYSDspMute::serializeRequestEventDSI)},
          dsi{nullptr, 0, imports.data(), static_cast<std::uint32_t>(imports.size()), DSP_DSI_SEND}
    {
    }
    std::vector<CZyComponentRegistry::CZyEntry> registry;
    std::vector<SZyDSIImportEntry> imports;
    ZyApplication::SZyDSIConfig dsi;
    CZyComponentMux::tCreator creators[1] = {nullptr};
};

class DspMute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World());
        mWorld->enter("local");
        mWorld->enableSlog("local");
        mRegistry = fwtest::startNameregistry(*mWorld);
        ASSERT_NE(nullptr, mRegistry) << "no name registry";
        mTables.reset(new SDspTables());
        fwtest::SProcessSetup setup;
        setup.processName = "most";
        setup.rows = {{"MainThread", DSP_MAIN_THREAD, fwtest::defaultParam(), ""},
                      {"MOST", DSP_MOST_THREAD, fwtest::defaultParam(), ""},
                      {"DSISend", DSP_DSI_SEND, fwtest::defaultParam(), ""},
                      {"DSIReceive", DSP_DSI_RECEIVE, fwtest::defaultParam(), ""}};
        setup.serviceThreads = {{"MOST", mTables->creators, 1}};
        setup.registry = CZyComponentRegistry(mTables->registry.data(), static_cast<int>(mTables->registry.size()));
        setup.dsi = &mTables->dsi;
        setup.registerExports = false;
        mProcess.reset(new fwtest::CFrameworkProcess(setup));
        ASSERT_TRUE(mProcess->start());
        ASSERT_EQ(DSP_MOST_THREAD, mProcess->serviceContextId(0));
        ASSERT_TRUE(fwtest::setTraceLevel("sys_most_mss_CGResManager", "debug",
                                          ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE));
    }

    void TearDown() override
    {
        if (mProcess)
        {
            most([this] { mHandler.reset(); });
            EXPECT_EQ(0, mProcess->stop());
            mProcess.reset();
        }
        mStandin.reset();
        mRegistry.reset();
        mTables.reset();
        mWorld.reset();
    }

    void most(std::function<void()> fn) { ASSERT_TRUE(fwtest::runInThread(DSP_MOST_THREAD, std::move(fn))); }

    void create(bool muteEventSwitch)
    {
        most([this, muteEventSwitch] { mHandler.reset(new CGResManager(muteEventSwitch)); });
    }
    // The stand-in; with the handler there, once it has subscribed to DspIsMuted.
    void startStandin()
    {
        mStandin = mWorld->spawn("local", {plat::test::World::binary("dspmute-standin")});
        ASSERT_EQ("ready", next());
        if (mHandler)
        {
            ASSERT_EQ("subscribed", next());
        }
    }
    // A NAL event as the NetServices wrapper hands it on.
    void event(tZyUInt32 type, std::vector<std::uint8_t> const& payload = {}, tZyUInt32 status = 255)
    {
        most(
            [&]
            {
                CGNalEvent e;
                e.getEventData().setType(type);
                e.getEventData().setStatus(status);
                if (!payload.empty())
                {
                    e.getEventData().setData(CZyByteStream(payload.data(), static_cast<unsigned int>(payload.size())));
                }
                mHandler->processEvent(e);
            });
    }
    // The stand-in's next line.
    std::string next()
    {
        std::string l;
        return mStandin->readLine(l) ? l : "(no line)";
    }
    void say(std::string const& line)
    {
        ASSERT_TRUE(mStandin->writeLine(line));
        ASSERT_EQ(line, next());
    }
    bool inFlight()
    {
        bool v = true;
        most([&] { v = mHandler->isInFlight(); });
        return v;
    }
    bool demutePending()
    {
        bool v = true;
        most([&] { v = mHandler->isDemutePending(); });
        return v;
    }
    int traces(std::string const& needle) { return fwtest::countSlog(*mWorld, needle); }
    bool waitTraces(std::string const& needle, int n)
    {
        return fwtest::waitUntil([&] { return traces(needle) == n; });
    }

    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<plat::test::Process> mRegistry;
    std::unique_ptr<SDspTables> mTables;
    std::unique_ptr<fwtest::CFrameworkProcess> mProcess;
    std::unique_ptr<plat::test::Process> mStandin;
    std::unique_ptr<CGResManager> mHandler;
};

std::string const kSetMute = "requestSetDSPMute 0";
} // namespace

TEST_F(DspMute, DemutesInFlightAreFoldedIntoOneSentAfterTheAnswer)
{
    create(true);
    startStandin();
    EXPECT_EQ(1, traces("CGResManager::componentConnected"));
    event(GNalTypes::EVENT_Demute);
    event(GNalTypes::EVENT_Demute);
    event(GNalTypes::EVENT_Demute);
    EXPECT_EQ(kSetMute, next());
    EXPECT_TRUE(inFlight());
    EXPECT_TRUE(demutePending());
    say("answer 0");
    EXPECT_EQ(kSetMute, next()) << "the folded demute, after the answer";
    EXPECT_FALSE(demutePending());
    say("answer 0");
    ASSERT_TRUE(fwtest::waitUntil([this] { return !inFlight(); }));
    EXPECT_EQ(2, traces("CGResManager::responseSetDSPMute"));
    ASSERT_TRUE(mStandin->writeLine("answer 0"));
    ASSERT_EQ("nothing held", next());
    EXPECT_EQ(3, traces("CGResManager::processEvent event=0x1"));
    // A second request in flight would have been answered busy: none was.
    EXPECT_EQ(0, traces("requestSetDSPMuteFailed"));
}

// With the switch set, MPR changes and unlocks demute or delegate; with it
// clear they change nothing, and EVENT_Demute still demutes.
TEST_F(DspMute, MuteEventsFollowTheSwitch)
{
    for (bool on : {true, false})
    {
        SCOPED_TRACE(on ? "switch set" : "switch clear");
        create(on);
        startStandin();
        event(GNalTypes::EVENT_MprChanged, {3, 5});
        if (on)
        {
            EXPECT_EQ("requestDelegateDemute", next()) << "MPR-: delegated, no set-mute";
            EXPECT_FALSE(inFlight());
        }
        struct SCase
        {
            tZyUInt32 type;
            std::vector<std::uint8_t> payload;
            tZyUInt32 status;
            bool demutes;
        } const cases[] = {
            {GNalTypes::EVENT_MprChanged, {5, 3}, 255, true}, // MPR+
            {GNalTypes::EVENT_MprChanged, {4, 4}, 255, true}, // MPR=
            {GNalTypes::EVENT_MprChanged, {5}, 255, false},   // not two bytes
            {GNalTypes::EVENT_Error, {}, 77, true},           // critical unlock
            {GNalTypes::EVENT_Error, {}, 83, true},           // short unlock
            {GNalTypes::EVENT_Error, {}, 78, false},          // another error
            {GNalTypes::EVENT_Unlock, {}, 255, false},
        };
        for (SCase const& c : cases)
        {
            event(c.type, c.payload, c.status);
            bool const sent = on && c.demutes;
            EXPECT_EQ(sent, inFlight()) << c.type << "/" << c.status;
            if (sent)
            {
                EXPECT_EQ(kSetMute, next());
                say("answer 0");
                ASSERT_TRUE(fwtest::waitUntil([this] { return !inFlight(); }));
            }
        }
        // The first pass's traces only.
        EXPECT_EQ(1, traces("processMuteEvent MPR-"));
        EXPECT_EQ(1, traces("processMuteEvent requestDelegateDemute"));
        EXPECT_EQ(2, traces("processMuteEvent MPR+ or MPR="));
        EXPECT_EQ(2, traces("processMuteEvent ShortUnlock, Critical Unlock"));
        event(GNalTypes::EVENT_Demute);
        EXPECT_EQ(kSetMute, next());
        say("answer 0");
        ASSERT_TRUE(fwtest::waitUntil([this] { return !inFlight(); }));
        most([this] { mHandler.reset(); });
        ASSERT_TRUE(mStandin->writeLine("quit"));
        EXPECT_EQ(0, mStandin->wait());
    }
}

// The first valid muted report after the connection demutes once.
TEST_F(DspMute, TheFirstMutedReportAfterConnectionDemutesOnce)
{
    startStandin();
    say("muted 1");
    create(false);
    EXPECT_EQ("subscribed", next());
    EXPECT_EQ(kSetMute, next());
    EXPECT_EQ(1, traces("StartupMute -> Doing Demute"));
    say("answer 0");
    ASSERT_TRUE(fwtest::waitUntil([this] { return !inFlight(); }));
    say("muted 1");
    say("muted 0");
    say("invalid");
    ASSERT_TRUE(waitTraces("CGResManager:OnDspIsMutedUpdate: Data Invalid", 1));
    EXPECT_EQ(4, traces("CGResManager:OnDspIsMutedUpdate Value="));
    EXPECT_FALSE(inFlight()) << "the second muted report sent nothing";
    EXPECT_EQ(1, traces("StartupMute -> Doing Demute"));
}

// An invalid report does not use up the startup mute, nor does a report
// that the DSP is not muted; the next muted one does.
TEST_F(DspMute, OnlyAValidMutedReportEndsTheStartupMute)
{
    create(false);
    startStandin();
    say("invalid");
    ASSERT_TRUE(waitTraces("CGResManager:OnDspIsMutedUpdate: Data Invalid", 1));
    say("muted 0");
    ASSERT_TRUE(waitTraces("CGResManager:OnDspIsMutedUpdate Value=", 2));
    EXPECT_FALSE(inFlight());
    say("muted 1");
    EXPECT_EQ(kSetMute, next());
}

// A failed request releases the in-flight mark and sends the folded demute.
TEST_F(DspMute, AFailedRequestReleasesTheMark)
{
    create(true);
    startStandin();
    event(GNalTypes::EVENT_Demute);
    event(GNalTypes::EVENT_Demute);
    EXPECT_EQ(kSetMute, next());
    say("fail");
    EXPECT_EQ(kSetMute, next()) << "the folded demute";
    EXPECT_EQ(1, traces("CGResManager::requestSetDSPMuteFailed code=516"));
    say("fail");
    ASSERT_TRUE(fwtest::waitUntil([this] { return !inFlight(); }));
    EXPECT_EQ(2, traces("CGResManager::requestSetDSPMuteFailed code=516"));
    event(GNalTypes::EVENT_Demute);
    EXPECT_EQ(kSetMute, next()) << "nothing waits for an answer that never comes";
}

// Without the service nothing is sent and no request state changes; a
// request in flight when the service goes is not waited for afterwards.
TEST_F(DspMute, NothingIsSentWhileDisconnected)
{
    create(true);
    int sequence = 0;
    most([&] { sequence = mHandler->getProxy()->requestSetDSPMute(*mHandler, 0); });
    EXPECT_EQ(-1, sequence);
    event(GNalTypes::EVENT_Demute);
    event(GNalTypes::EVENT_MprChanged, {5, 3});
    EXPECT_FALSE(inFlight());
    EXPECT_FALSE(demutePending());
    EXPECT_EQ(2, traces("CGResManager::processEvent event=0x"));

    startStandin();
    say("muted 0");
    event(GNalTypes::EVENT_Demute);
    EXPECT_EQ(kSetMute, next()) << "the first request after the connection";
    event(GNalTypes::EVENT_Demute);
    // A proxy that finds no service reports a disconnection at its start as well.
    int const gone = traces("CGResManager::componentDisconnected");
    ASSERT_TRUE(mStandin->writeLine("quit"));
    EXPECT_EQ(0, mStandin->wait());
    ASSERT_TRUE(waitTraces("CGResManager::componentDisconnected", gone + 1));
    EXPECT_FALSE(inFlight());
    EXPECT_FALSE(demutePending());

    startStandin();
    event(GNalTypes::EVENT_Demute);
    EXPECT_EQ(kSetMute, next());
}
