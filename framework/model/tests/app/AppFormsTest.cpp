// Byte forms of the application layer against fixed vectors, the name and
// partition look-ups, and the controllers' rules inside one process.
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyApplicationEvents.hpp>
#include <model/ZyBootRequestEvent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyThreadController.hpp>

#include <runtime/ZyProcessContextBlock.hpp>

#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyCommandLineOptions.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The copy starts at the first byte of the stream and takes its whole length, so a comparison
// covers every byte written and a stray trailing byte fails it.
std::vector<unsigned char> bytesOf(CZyByteStream const& stream)
{
    return std::vector<unsigned char>(stream.getData(), stream.getData() + stream.getLength());
}

// The bytes go in raw, without a length in front, so a reader under test meets exactly the given
// vector, corrupt or not.
CZyByteStream streamOf(std::vector<unsigned char> const& bytes)
{
    CZyByteStream stream;
    stream.doWrite(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return stream;
}

// The form is a four-byte argument count, then a four-byte length and the characters for each
// argument, and last the four-byte restart count. Numbers are little-endian and texts carry no
// terminator.
TEST(AppForms, BootParameterStreamForm)
{
    // Without arguments the form is 8 bytes: count 0, then restart count 5.
    CZyByteStream empty;
    empty << CZyBootParameter(5, 0);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 5, 0, 0, 0}), bytesOf(empty));

    // Count 2, length 1 with 'a', length 0 for the empty text, restart count 2: 4 + 4 + 1 + 4 + 4
    // = 17 bytes. The three add calls below must leave these two arguments.
    std::vector<unsigned char> const two = {2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 2, 0, 0, 0};
    CZyBootParameter written(2, 2);
    written.addCmdLineArg("a");
    written.addCmdLineArg(nullptr);
    written.addCmdLineArg("");
    CZyByteStream out;
    out << written;
    EXPECT_EQ(two, bytesOf(out));

    // The reader is fed the fixed vector and not the writer's output, so an error made alike in
    // both directions cannot cancel out.
    CZyByteStream in = streamOf(two);
    CZyBootParameter read;
    in >> read;
    ASSERT_EQ(2u, read.getArgumentCount());
    EXPECT_STREQ("a", read.getArgument(0).getBuffer());
    EXPECT_STREQ("", read.getArgument(1).getBuffer());
    EXPECT_EQ(2u, read.getRestartCount());
    // Past the end: the empty text.
    EXPECT_STREQ("", read.getArgument(2).getBuffer());
}

// A count read from a stream must be checked against the bytes still there before it is used to
// size or fill anything. On failure the stream is marked as failed and the parameter holds no
// arguments.
TEST(AppForms, BootParameterReaderBoundsTheCountByTheBytesLeft)
{
    // The first vector announces 0xFFFFFFFF arguments with four bytes left. The second needs at
    // least 2 * 4 bytes for its two lengths and also has just four.
    std::vector<std::vector<unsigned char>> const corrupt = {
        {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0},
        // Two arguments announced, room for one length only.
        {2, 0, 0, 0, 0, 0, 0, 0},
    };
    for (std::vector<unsigned char> const& bytes : corrupt)
    {
        CZyByteStream in = streamOf(bytes);
        CZyBootParameter read(9, 0);
        in >> read;
        EXPECT_TRUE(in.isReadFailed());
        EXPECT_EQ(0u, read.getArgumentCount());
    }
}

// Each written event starts with 8 bytes that the checks below step over; the sizes and vectors
// pin what follows them.
TEST(AppForms, EventStreamForms)
{
    CZyErrorNotificationEvent const error(0x0102, CZyErrorNotificationEvent::WATCHDOG_WARNING, 0x00040005);
    CZyByteStream out;
    error.writeToStream(out, true);
    std::vector<unsigned char> const bytes = bytesOf(out);
    // 8 leading bytes plus 12 of payload: the target 0x0102 with two zero bytes behind it, the
    // error code 2, and the argument 0x00040005, low byte first.
    ASSERT_EQ(20u, bytes.size());
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x01, 0, 0, 2, 0, 0, 0, 5, 0, 4, 0}),
              std::vector<unsigned char>(bytes.begin() + 8, bytes.end()));
    CZyByteStream in = streamOf(bytes);
    // The event comes back through its base class, so the cast proves that the right class was
    // built. The caller owns it and deletes it through the base pointer.
    CZyIPCEvent* const readError = ZyApplicationEvents::deserializeErrorNotificationEvent(in);
    CZyErrorNotificationEvent* const typed = runtime_cast<CZyErrorNotificationEvent>(readError);
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(0x0102, typed->getTargetContextID());
    EXPECT_EQ(2u, typed->getErrorCode());
    EXPECT_EQ(0x00040005u, typed->getArgument());
    delete readError;

    CZyTerminateRequestEvent const terminate(7, CZyTerminateParameter::INTERRUPT);
    CZyByteStream termOut;
    ZyApplicationEvents::serializeTerminateRequestEvent(termOut, terminate);
    std::vector<unsigned char> const termBytes = bytesOf(termOut);
    // 8 + 6 bytes: here the target takes two bytes with no padding behind it, unlike in the error
    // event, and the reason follows in four.
    ASSERT_EQ(14u, termBytes.size());
    EXPECT_EQ((std::vector<unsigned char>{7, 0, 2, 0, 0, 0}),
              std::vector<unsigned char>(termBytes.begin() + 8, termBytes.end()));
    // Another class is refused and nothing is written.
    CZyByteStream refused;
    ZyApplicationEvents::serializeBootRequestEvent(refused, terminate);
    EXPECT_EQ(0u, refused.getLength());

    // After the leading bytes come the context ID 3 in two bytes and then the boot parameter in
    // its own stream form: count 1, length 1, 'x', restart count 1. That makes 2 + 4 + 4 + 1 + 4 =
    // 15.
    CZyBootRequestEvent boot(CZyComponentAddress(3, 1), 1, 1);
    boot.getParameter().addCmdLineArg("x");
    CZyByteStream bootOut;
    ZyApplicationEvents::serializeBootRequestEvent(bootOut, boot);
    std::vector<unsigned char> const bootBytes = bytesOf(bootOut);
    EXPECT_EQ((std::vector<unsigned char>{3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0}),
              std::vector<unsigned char>(bootBytes.begin() + 8, bootBytes.end()));
}

// The record is a fixed 104-byte layout, so a moved field breaks this test even when writer and
// reader still agree with each other.
TEST(AppForms, ThreadRecordLayout)
{
    ZyOSTypes::SZyThreadInfo info;
    std::memset(&info, 0, sizeof(info));
    info.contextId = 0x0203;
    info.processIndex = 1;
    info.osThreadId = 0x11223344;
    info.processId = 0x55667788;
    info.executionTime = 0x0102030405060708ull;
    // A pointer means nothing to another process. The text must not show up in the record, and the
    // reader has to set the field to null.
    info.processName = "never sent";
    std::strcpy(info.threadName, "Worker");
    info.watchdogLimit = 250;
    // Left uninitialised on purpose of the check: the writer must fill the gaps between fields
    // with zeros itself, or the comparison of all 104 bytes fails.
    unsigned char record[ZyProcessControl::RECORD_SIZE];
    ZyProcessControl::writeThreadRecord(record, info);
    std::vector<unsigned char> expected(104, 0);
    // Offsets: context ID 0, process index 4, thread ID 8, process ID 12, execution time 16 to 23,
    // thread name from 28. The watchdog limit follows at 96.
    unsigned char const head[] = {0x03, 0x02, 0, 0, 1, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 8,
                                  7,    6,    5, 4, 3, 2, 1, 0, 0,    0,    0,    'W',  'o',  'r',  'k',  'e',  'r'};
    std::memcpy(expected.data(), head, sizeof(head));
    expected[96] = 250;
    EXPECT_EQ(expected, std::vector<unsigned char>(record, record + 104));

    ZyOSTypes::SZyThreadInfo back;
    ZyProcessControl::readThreadRecord(record, back);
    EXPECT_EQ(0x0203, back.contextId);
    EXPECT_EQ(nullptr, back.processName);
    EXPECT_STREQ("Worker", back.threadName);
    EXPECT_EQ(0x0102030405060708ull, back.executionTime);
}

// Both look-ups depend on exact matching, so the tables hold near misses next to the hits.
TEST(AppForms, CheckRootAndPartitionNameTables)
{
    // Just the first name ends in ".ZyRootService". The second lacks the dot and the third lacks
    // the rest, so neither counts as a root.
    CZyComponentRegistry::CZyEntry const entries[] = {
        {"A.ZyRootService", CZyComponentAddress(2, 1), 1, false, false, 1, 0, false, false, false, false},
        {"BZyRootService", CZyComponentAddress(3, 1), 1, false, false, 1, 0, false, false, false, false},
        {"Service", CZyComponentAddress(4, 1), 1, false, false, 1, 0, false, false, false, false},
    };
    CZyComponentRegistry const registry(entries, 3);
    struct SRoot
    {
        unsigned short contextId;
        int index;
        bool root;
    };
    // Context ID and index must both fit an entry: (2, 1) is the root, while (2, 2) has no entry
    // and gives false.
    SRoot const roots[] = {{2, 1, true}, {2, 2, false}, {3, 1, false}, {4, 1, false}};
    for (SRoot const& r : roots)
    {
        EXPECT_EQ(r.root, ZyApplication::checkRoot(registry, r.contextId, r.index)) << r.contextId << " " << r.index;
    }

    // "--mapMediaX=Wrong" stands first so that a mere prefix match for "Media" would pick it up.
    // "--mapNav" has no value and must not map anything.
    char const* argv[] = {"prog", "--mapMediaX=Wrong", "--mapMedia=First", "--mapMedia=Second", "--mapNav"};
    ZyPrivate::refillCommandLine(5, const_cast<char**>(argv));
    struct SMap
    {
        char const* name;
        char const* mapped;
    };
    // The first of two equal options wins, so "Media" gives "First". A name without a mapping
    // comes back unchanged.
    SMap const maps[] = {{"Media", "First"}, {"Med", "Med"}, {"MediaX", "Wrong"}, {"Nav", "Nav"}};
    for (SMap const& m : maps)
    {
        EXPECT_STREQ(m.mapped, ZyApplication::getApsName(m.name)) << m.name;
    }
    EXPECT_EQ(nullptr, ZyApplication::getApsName(nullptr));
    // The command line is shared by the whole process; without this reset the mappings would reach
    // later tests.
    char const* plain[] = {"prog"};
    ZyPrivate::refillCommandLine(1, const_cast<char**>(plain));
}

class AppProcessLocal : public fwtest::FrameworkTest
{
};

TEST_F(AppProcessLocal, LookupsWithoutAndWithAController)
{
    EXPECT_STREQ("dflt", ZyApplication::getThreadName(65535, "dflt"));
    // Filled with 0x5A, so a two-byte ID still reading 0x5A5A shows that the call without a
    // controller left the record alone.
    ZyOSTypes::SZyThreadInfo untouched;
    std::memset(&untouched, 0x5A, sizeof(untouched));
    IZyApplicationController::getThreadInfo(3, untouched);
    EXPECT_EQ(0x5A5A, untouched.contextId);
    EXPECT_FALSE(ZyApplication::shutdown(3));

    // IDs follow the order of the lines, starting at 1, and not the numbers in them: "Navi" maps
    // to "Nav" on the second line and gives 2.
    world().writeFile("local", "aps.conf", "Media 20\nNav 10\n");
    char const* argv[] = {"prog", "--mapNavi=Nav"};
    ZyPrivate::refillCommandLine(2, const_cast<char**>(argv));
    EXPECT_EQ(2, ZyApplication::getAPSPartitionId("Navi"));
    EXPECT_EQ(1, ZyApplication::getAPSPartitionId("Media"));
    EXPECT_EQ(-1, ZyApplication::getAPSPartitionId("Radio"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "APS partition name: Radio could not be found"));
    char const* plain[] = {"prog"};
    ZyPrivate::refillCommandLine(1, const_cast<char**>(plain));

    // Both calls return -1, but the message is logged just for the code 0, not for -1.
    EXPECT_EQ(-1, ZyApplication::startupError("first start-up error", 0));
    EXPECT_EQ(-1, ZyApplication::startupError("second start-up error", -1));
    EXPECT_EQ(1, fwtest::countSlog(world(), "first start-up error"));
    EXPECT_EQ(0, fwtest::countSlog(world(), "second start-up error"));

    // The position in this table is the context ID: 1 finds "EvA", and 2 lies past the end and
    // yields the default.
    ZySystemConfig::SZyThreadEntry const threads[] = {{"Root", 0, 0}, {"EvA", 0, 0}};
    char const* processes[] = {"fwtest"};
    ZySystemConfig::SZySystemConfig config;
    std::memset(&config, 0, sizeof(config));
    config.processConfig = {1, processes};
    config.threadConfig = {2, threads};
    // Declared outside the block so that it outlives the controllers, which report the exit code
    // and the restart wish through it.
    CZyApplicationControllerSP::Results results;
    {
        CZyApplicationControllerSP controller(results, 2, timerServer(), 0, "fwtest", &config);
        ASSERT_TRUE(IZyApplicationController::setCurrent(&controller));
        CZyApplicationControllerSP::Results other;
        CZyApplicationControllerSP second(other, 2, timerServer(), 0, "fwtest", &config);
        EXPECT_FALSE(IZyApplicationController::setCurrent(&second));
        EXPECT_STREQ("EvA", ZyApplication::getThreadName(1, "dflt"));
        EXPECT_STREQ("dflt", ZyApplication::getThreadName(2, "dflt"));
        EXPECT_STREQ("fwtest", ZyApplication::getProcessName(1));

        // The first non-zero code wins; a restart stays asked for.
        ZyApplication::restart();
        EXPECT_TRUE(ZyApplication::shutdown(3));
        ZyApplication::shutdown(5);
        ZyApplication::shutdown(0);
        EXPECT_EQ(3, results.exitCode);
        EXPECT_TRUE(results.restart);
        // Asked before the wait: the wait returns at once.
        controller.waitForTerminate(nullptr);

        unsigned short const worker = startEventThread("EvA");
        // 32767 is the ID that stands for no thread.
        ASSERT_NE(32767, worker);
        CZyThreadInfoVector infos = ZyApplication::getThreadInfo();
        // Must be an ASSERT, since the lines below index three entries. The timer server is listed
        // last, under 32767.
        ASSERT_EQ(3u, infos.size());
        EXPECT_EQ(0, infos[0].contextId);
        EXPECT_EQ(1, infos[1].contextId);
        EXPECT_EQ(32767, infos[2].contextId);
        EXPECT_STREQ("[timerServer]", infos[2].threadName);
    }
    // Destroying the installed controller uninstalled it.
    EXPECT_EQ(nullptr, IZyApplicationController::getCurrent());
}

// Joining has three outcomes here: an empty slot counts as success, a running thread is waited
// for, and a thread already joined is a failure.
TEST_F(AppProcessLocal, ThreadControllerSlots)
{
    unsigned short const a = startEventThread("EvA");
    unsigned short const b = startEventThread("EvB");
    // The seven slots set to 32767 are empty, which is why the receiver joins at the end succeed
    // at once.
    CZyThreadController threads(2, 32767, 32767, 32767, 32767, 32767, 32767, 32767);
    EXPECT_FALSE(threads.addServiceThread(32767));
    EXPECT_FALSE(threads.addServiceThread(65535));
    EXPECT_TRUE(threads.addServiceThread(a));
    EXPECT_TRUE(threads.addServiceThread(b));
    EXPECT_EQ(2u, threads.getServiceThreadCount());
    EXPECT_TRUE(threads.joinServiceThreads());
    EXPECT_EQ(0u, threads.getServiceThreadCount());
    std::uint16_t slot = 32767;
    EXPECT_TRUE(threads.join(slot));
    // Thread a was already joined through the service list, so this join fails, yet it still
    // resets the slot to 32767.
    std::uint16_t gone = a;
    EXPECT_FALSE(threads.join(gone));
    EXPECT_EQ(32767, gone);
    EXPECT_TRUE(threads.joinDSIReceiverThread());
    EXPECT_TRUE(threads.joinTCPIPDSIReceiverThread());
}
} // namespace
