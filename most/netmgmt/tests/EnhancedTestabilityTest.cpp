// The EnhancedTestability part in a framework process of its own, against
// etest-standin (the testability service's stand-in) in a world with a name
// registry. NAL events reach the part in the MOST thread as the network
// management hands them on; the requests are read from the stand-in's
// lines, the results from what the part gave its owner.
#include <most_netmgmt/GEnhancedTestability.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// Runs the testability part in a framework process and checks both directions of its traffic.
// Events go into the part in the MOST thread and come out as request lines printed by the
// etest-standin process; lines written to that process come back through the part into a recording
// owner. The fixture brings up world, name registry, tables and process in that order, and each
// test then starts the service process before the part. What the part gave its owner is read in
// the MOST thread too, by polling, because service results arrive asynchronously.
char const kImport[] = "MOSTPower.DSYSEnhancedTestability";

// These numbers are the thread ids in the rows of SetUp and the addresses in the registry and DSI
// tables, so a changed value has to match in all of them.
enum : unsigned short
{
    ET_MOST_THREAD = 0,
    ET_DSI_SEND = 1,
    ET_DSI_RECEIVE = 2,
    ET_MAIN_THREAD = 3
};

struct STables
{
    // The members are built in declaration order: imports must exist before dsi takes its data
    // pointer and size. For the same reason imports must not grow afterwards, and a copied STables
    // would still point into the source's vector.
    STables()
        : registry{{kImport, CZyComponentAddress(ET_DSI_SEND, 0), 0, false, true,
                    DSYSEnhancedTestability::MAJOR_VERSION, DSYSEnhancedTestability::MINOR_VERSION, true, true, true,
                    false}},
          imports{SZyDSIImportEntry(kImport, 0, DSYSEnhancedTestability::MAJOR_VERSION,
                                    DSYSEnhancedTestability::MINOR_VERSION,
                                    &DSYSEnhancedTestability::deserializeResponseEventDSI,
                                    &DSYSEnhancedTestability::serializeRequestEventDSI)},
          dsi{nullptr, 0, imports.data(), static_cast<std::uint32_t>(imports.size()), ET_DSI_SEND}
    {
    }
    std::vector<CZyComponentRegistry::CZyEntry> registry;
    std::vector<SZyDSIImportEntry> imports;
    ZyApplication::SZyDSIConfig dsi;
    // A single null creator: the MOST service thread gets no component from the mux, since the
    // test makes the part itself.
    CZyComponentMux::tCreator creators[1] = {nullptr};
};

// A sent message as the test compares it.
struct SSent
{
    unsigned target, source, fblock, instance, function, op;
    std::vector<std::uint8_t> data;
    bool operator==(SSent const& o) const
    {
        return target == o.target && source == o.source && fblock == o.fblock && instance == o.instance &&
               function == o.function && op == o.op && data == o.data;
    }
};

std::ostream& operator<<(std::ostream& out, SSent const& s)
{
    out << std::hex << "to " << s.target << " from " << s.source << " fblock " << s.fblock << "." << s.instance
        << " function " << s.function << " op " << s.op << " data";
    // The cast makes the stream print a number; a plain uint8_t would come out as a character.
    for (auto b : s.data)
        out << " " << unsigned(b);
    // Hex is sticky on a stream, so decimal is restored for whatever is printed next.
    return out << std::dec;
}

// The owner as the MOST sub-system would be: it records what the part sends.
class CRecordingOwner : public IGNetworkManagementOwner
{
public:
    // Copies the fields and the payload bytes out of the message, so a record does not depend on
    // the message's lifetime.
    void sendTXMessage(CGMOSTTXMessage const& message) override
    {
        DSYSMOSTTypes::MessageType const& m = message.getMessage();
        SSent s{m.targetAddress, m.sourceAddress, m.fblockID, m.instanceID, m.functionID, m.opType, {}};
        s.data.resize(m.payload.getSize());
        m.payload.copyFrom(s.data.data(), m.payload.getSize(), 0);
        sent.push_back(s);
    }
    // Takes exactly four bytes, so the pointer must have four readable ones behind it.
    void setETVoltageLevel(tZyUInt8 const* bytes) override { voltage.push_back({bytes, bytes + 4}); }
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override { return config; }

    CGMostSubsystemConfig config;
    std::vector<SSent> sent;
    std::vector<std::vector<std::uint8_t>> voltage;
};

class EnhancedTestability : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.reset(new plat::test::World());
        mWorld->enter("local");
        mWorld->enableSlog("local");
        mRegistry = fwtest::startNameregistry(*mWorld);
        ASSERT_NE(nullptr, mRegistry) << "no name registry";
        mTables.reset(new STables());
        fwtest::SProcessSetup setup;
        setup.processName = "most";
        setup.rows = {{"MainThread", ET_MAIN_THREAD, fwtest::defaultParam(), ""},
                      {"MOST", ET_MOST_THREAD, fwtest::defaultParam(), ""},
                      {"DSISend", ET_DSI_SEND, fwtest::defaultParam(), ""},
                      {"DSIReceive", ET_DSI_RECEIVE, fwtest::defaultParam(), ""}};
        setup.serviceThreads = {{"MOST", mTables->creators, 1}};
        setup.registry = CZyComponentRegistry(mTables->registry.data(), static_cast<int>(mTables->registry.size()));
        setup.dsi = &mTables->dsi;
        // The one name this process uses is an import, so it has nothing to register.
        setup.registerExports = false;
        mProcess.reset(new fwtest::CFrameworkProcess(setup));
        ASSERT_TRUE(mProcess->start());
        // The later runInThread calls address the MOST thread by this constant, so the id the
        // process really assigned has to agree with it.
        ASSERT_EQ(ET_MOST_THREAD, mProcess->serviceContextId(0));
        ASSERT_TRUE(fwtest::setTraceLevel("sys_most_et_CGEnhancedTestability", "all",
                                          ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE));
    }

    // Works back from the part to the world. The part is destroyed in its own thread, which needs
    // the process still running; the tables go after the process because its setup points into
    // them. The null check covers a SetUp that ended before the process was made.
    void TearDown() override
    {
        if (mProcess)
        {
            most([this] { mPart.reset(); });
            EXPECT_EQ(0, mProcess->stop());
            mProcess.reset();
        }
        mStandin.reset();
        mRegistry.reset();
        mTables.reset();
        mWorld.reset();
    }

    // Callers capture locals by reference and read them right after the call, so fn has to be
    // finished on return. The ASSERT leaves just this helper; the calling test goes on.
    void most(std::function<void()> fn) { ASSERT_TRUE(fwtest::runInThread(ET_MOST_THREAD, std::move(fn))); }

    // The stand-in, then the part, once it has set its four notifications.
    void startStandin()
    {
        mStandin = mWorld->spawn("local", {plat::test::World::binary("etest-standin")});
        // Reading "ready" first leaves the four subscription lines as the next output.
        ASSERT_EQ("ready", next());
        most([this] { mPart.reset(new CGEnhancedTestability(mOwner)); });
        // A set, because the order of the four lines is not fixed. A repeated line would leave
        // fewer than four elements and fail the comparison.
        std::set<std::string> subscribed;
        for (int i = 0; i < 4; ++i)
            subscribed.insert(next());
        EXPECT_EQ((std::set<std::string>{"subscribed 0x80000000", "subscribed 0x80000001", "subscribed 0x80000002",
                                         "subscribed 0xC0000000"}),
                  subscribed);
    }
    void event(tZyUInt32 type, std::vector<std::uint8_t> const& payload)
    {
        most(
            [&]
            {
                CGNalEventData e;
                e.setType(type);
                // An empty payload leaves the event without data instead of giving it an empty
                // stream.
                if (!payload.empty())
                {
                    e.setData(CZyByteStream(payload.data(), static_cast<unsigned int>(payload.size())));
                }
                mPart->processNalEvent(e);
            });
    }
    std::string next()
    {
        std::string l;
        // A failed read becomes a visible text, so the comparison in the test reports it.
        return mStandin->readLine(l) ? l : "(no line)";
    }
    // The process echoes a command line; consuming the echo keeps later next() calls in step. The
    // echo does not prove that the result has reached the owner, hence the polling in sent().
    void say(std::string const& line)
    {
        ASSERT_TRUE(mStandin->writeLine(line));
        ASSERT_EQ(line, next());
    }
    // The messages sent so far, once there are count of them.
    std::vector<SSent> sent(size_t count)
    {
        // Each poll takes a fresh copy in the MOST thread. On a time-out the messages so far are
        // returned, so the caller's comparison shows what is absent.
        std::vector<SSent> out;
        EXPECT_TRUE(fwtest::waitUntil(
            [&]
            {
                most([&] { out = mOwner.sent; });
                return out.size() >= count;
            }));
        return out;
    }

    std::unique_ptr<plat::test::World> mWorld;
    std::unique_ptr<plat::test::Process> mRegistry;
    std::unique_ptr<STables> mTables;
    std::unique_ptr<fwtest::CFrameworkProcess> mProcess;
    std::unique_ptr<plat::test::Process> mStandin;
    CRecordingOwner mOwner;
    std::unique_ptr<CGEnhancedTestability> mPart;
};
} // namespace

// Each command with its exact length becomes one request with the fields of
// its bytes; one of another length is dropped, so the next line is the
// following command's.
TEST_F(EnhancedTestability, CommandsBecomeRequestsWithTheirFields)
{
    startStandin();
    // Two-byte fields are high byte first and the third byte is printed last in the longer
    // commands: ECLTrigger {1, 2, 3, 4, 5} gives 0x102, 0x4, 0x5, 0x3. AutoWakeup turns its fifth
    // and sixth bytes into flags, so 5 and 6 both print 0x1.
    struct SCase
    {
        tZyUInt32 type;
        std::vector<std::uint8_t> bytes;
        char const* line; // null: dropped
    } const cases[] = {
        {GNalTypes::EVENT_ET_AutoWakeup, {1, 2, 3, 4, 5, 6, 7}, "requestAutoWakeup 0x102 0x4 0x1 0x1 0x7 0x3"},
        {GNalTypes::EVENT_ET_AutoWakeup, {1, 2, 3, 4, 0, 0, 7}, "requestAutoWakeup 0x102 0x4 0x0 0x0 0x7 0x3"},
        {GNalTypes::EVENT_ET_AutoWakeup, {1, 2, 3, 4, 5, 6}, nullptr},
        {GNalTypes::EVENT_ET_ECLTrigger, {1, 2, 3, 4, 5}, "requestECLTrigger 0x102 0x4 0x5 0x3"},
        {GNalTypes::EVENT_ET_PhysicalLayerTest, {0x80}, "requestPhysicalLayerTest 0x1"},
        {GNalTypes::EVENT_ET_PhysicalLayerTest, {0x00}, "requestPhysicalLayerTest 0x0"},
        {GNalTypes::EVENT_ET_ShutdownSuspendMode, {1, 2, 3}, nullptr},
        {GNalTypes::EVENT_ET_ShutdownSuspendMode, {1, 2, 3, 4}, "requestShutdownSuspendMode 0x102 0x3 0x4"},
        {GNalTypes::EVENT_ET_ECLInitiatorState, {1, 2, 3, 4}, "requestECLInitiatorState 0x102 0x304"},
        {GNalTypes::EVENT_ET_ShutdownRequest, {0x42}, "requestShutdown 0x42"},
        {GNalTypes::EVENT_ET_ShutdownRequest, {}, nullptr},
        {GNalTypes::EVENT_ET_Reset, {}, nullptr},
        {GNalTypes::EVENT_ET_Reset, {9, 9}, "requestReset"},
        {GNalTypes::EVENT_ET_ResetTests, {1}, "requestResetTests"},
        {GNalTypes::EVENT_MprChanged, {1}, nullptr},
    };
    std::vector<std::string> expected;
    for (auto const& c : cases)
    {
        event(c.type, c.bytes);
        if (c.line != nullptr)
            expected.push_back(c.line);
    }
    // All events are sent before any line is read; a command accepted by mistake would shift the
    // lines behind it and fail here.
    for (auto const& line : expected)
        EXPECT_EQ(line, next());
    // Of the two shutdown commands the empty one must leave no trace.
    EXPECT_EQ(1, fwtest::countSlog(*mWorld, "ET::onShutdownRequest"));
}

// The service's results leave for the device they name as FBlock 0x0F of
// the configured instance: the error code alone for an error, the result
// bytes otherwise.
TEST_F(EnhancedTestability, ResultsLeaveOntoTheRing)
{
    startStandin();
    // The last two numbers are the operation and the error code. With 0xC the bytes 1 2 3 are sent
    // and 0x41 is ignored; with 0xF, as in the last line, the payload is the code alone, 0xBEEF as
    // BE EF.
    say("ecl 0x0102 1 2 3 0xC 0x41");
    say("error 0x0102 0xF 0x0041");
    say("error 0x0103 0xC 0x0041");
    // Result values are cut to their low byte: 0x1211 leaves as 0x11.
    say("physical 0x0104 0x1211 0x22 0x33 0x44 0xC 0");
    say("physical 0x0105 1 2 3 4 0xF 0x1234");
    say("ecl 0x0106 1 2 3 0xF 0xBEEF");
    std::vector<SSent> const expected = {
        {0x0102, 0, 0x0F, 1, 0x221, 0xC, {1, 2, 3}},    {0x0102, 0, 0x0F, 1, 0x220, 0xF, {0x00, 0x41}},
        {0x0103, 0, 0x0F, 1, 0x220, 0xC, {}},           {0x0104, 0, 0x0F, 1, 0x201, 0xC, {0x11, 0x22, 0x33, 0x44}},
        {0x0105, 0, 0x0F, 1, 0x201, 0xF, {0x12, 0x34}}, {0x0106, 0, 0x0F, 1, 0x221, 0xF, {0xBE, 0xEF}},
    };
    EXPECT_EQ(expected, sent(expected.size()));
}

// The voltage level reaches the network layer once the service has sent
// one; the node position is traced on a change only.
TEST_F(EnhancedTestability, VoltageLevelAndNodePosition)
{
    startStandin();
    say("voltage 1 2 0xFE 4");
    std::vector<std::vector<std::uint8_t>> voltage;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            most([&] { voltage = mOwner.voltage; });
            return !voltage.empty();
        }));
    EXPECT_EQ((std::vector<std::vector<std::uint8_t>>{{1, 2, 0xFE, 4}}), voltage);

    event(GNalTypes::EVENT_NodePosition, {3});
    event(GNalTypes::EVENT_NodePosition, {3});
    event(GNalTypes::EVENT_NodePosition, {3, 4});
    // Four events give two trace lines, for the first 3 and for 5; the repeated 3 and the two-byte
    // event add none.
    event(GNalTypes::EVENT_NodePosition, {5});
    tZyUInt8 position = 0;
    most([&] { position = mPart->getNodePosition(); });
    EXPECT_EQ(5, position);
    // Waits for the newest line first, so the count for 3 is taken after the older events have
    // been traced.
    ASSERT_TRUE(fwtest::waitUntil([this] { return fwtest::countSlog(*mWorld, "ET::onNodePositionUpdate : 5") == 1; }));
    EXPECT_EQ(1, fwtest::countSlog(*mWorld, "ET::onNodePositionUpdate : 3"));
}
