/*
 * Checks the byte stream CMulticoreConsole writes, with a regular file standing in for the device.
 * The fixture tests share one file for the whole process: SetUp notes its size, the test writes
 * through a console, and written() decodes only what was appended since. The
 * MulticoreConsoleProcess tests spawn the svclink_tap_tap helper instead, so each case starts with
 * fresh process state, and decode the file it leaves behind. Both kinds rely on parseRecords,
 * which follows the header flags to find the optional parts of a record.
 */
#include "TestSupport.hpp"

#include <svclink_tap/MulticoreConsole.hpp>

#include <plat/test/World.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using ZyDebug::addDSIFilter;

namespace
{
// One decoded record. nameBlock and typeBlock mean something only when hasName or hasTypeBlock is
// true. The names keep their terminating zero, so "a.b" is held as 4 bytes.
struct SRecord
{
    CMulticoreConsole::SRecordHeader header;
    bool hasName = false;
    CMulticoreConsole::SNameBlock nameBlock;
    std::string name;
    bool hasTypeBlock = false;
    CMulticoreConsole::STypeBlock typeBlock;
    std::string typeName;
    tZyUInt32 typeId = 0;
    std::string payload;
};

// Splits a device file into records; false on a malformed one.
bool parseRecords(std::string const& bytes, std::vector<SRecord>& out)
{
    // Parts are consumed in stream order: header, name, type block, type id, payload. Each step
    // checks the remaining bytes before moving on, so at stays within bytes.size() and the
    // subtractions below cannot wrap.
    std::size_t at = 0;
    auto take = [&](void* to, std::size_t n)
    {
        if (bytes.size() - at < n)
        {
            return false;
        }
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        return true;
    };
    while (at < bytes.size())
    {
        SRecord r;
        // The header is copied byte for byte, so its in-memory size must equal the 32 bytes read
        // from the stream.
        static_assert(sizeof r.header == 32, "record header");
        if (!take(&r.header, 32))
        {
            return false;
        }
        if ((r.header.flags & CMulticoreConsole::RECORD_FIRST) != 0)
        {
            r.hasName = true;
            // The fixed block has to be read first: the right side of the || uses the nameLength
            // that take() has just filled in.
            if (!take(&r.nameBlock, 8) || bytes.size() - at < r.nameBlock.nameLength)
            {
                return false;
            }
            r.name.assign(bytes.data() + at, r.nameBlock.nameLength);
            at += r.nameBlock.nameLength;
        }
        if ((r.header.flags & CMulticoreConsole::RECORD_TYPE_BLOCK) != 0)
        {
            r.hasTypeBlock = true;
            if (!take(&r.typeBlock, 16) || bytes.size() - at < r.typeBlock.typeNameLength)
            {
                return false;
            }
            r.typeName.assign(bytes.data() + at, r.typeBlock.typeNameLength);
            at += r.typeBlock.typeNameLength;
        }
        // The header's length covers the type id as well as the data: a length of 5 with
        // MODE_TYPE_ID set leaves 1 payload byte.
        tZyUInt32 payload = r.header.length;
        if ((r.header.flags & CMulticoreConsole::MODE_TYPE_ID) != 0)
        {
            // A length below 4 is rejected before the subtraction, which would otherwise wrap
            // around to a huge unsigned payload size.
            if (!take(&r.typeId, 4) || payload < 4)
            {
                return false;
            }
            payload -= 4;
        }
        if (bytes.size() - at < payload)
        {
            return false;
        }
        r.payload.assign(bytes.data() + at, payload);
        at += payload;
        // Only complete records are added. When a later one is malformed, those before it remain
        // in out although the result is false.
        out.push_back(r);
    }
    return true;
}

std::string readFile(std::string const& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The device of this test process: a regular file under a fresh
// MULTICORE_PATH, set before the device writer's first use.
std::string const& devicePath()
{
    // The lambda runs once, on the first call; later calls return the same path, so the
    // environment and the file are set up a single time per process.
    static std::string const path = []
    {
        char dir[] = "/tmp/svclink_tap_mcXXXXXX";
        std::string root = mkdtemp(dir) != nullptr ? dir : "/tmp";
        mkdir((root + "/navi").c_str(), 0755);
        // The temporary stream creates the empty file and closes it at the end of the statement.
        std::ofstream(root + "/navi/M").flush();
        setenv("MULTICORE_PATH", root.c_str(), 1);
        return root + "/navi/M";
    }();
    return path;
}

class MulticoreConsoleTest : public FilterTableTest
{
protected:
    void SetUp() override
    {
        FilterTableTest::SetUp();
        // Calling devicePath() here also sets MULTICORE_PATH before the test body opens a console.
        mOffset = readFile(devicePath()).size();
    }

    // Records written since SetUp.
    std::vector<SRecord> written()
    {
        std::vector<SRecord> records;
        std::string const all = readFile(devicePath());
        // mOffset has to lie on a record boundary, as the parser expects a header at the first
        // byte it sees.
        EXPECT_TRUE(parseRecords(all.substr(mOffset), records));
        return records;
    }

    std::size_t mOffset = 0;
};

int fixedThreadId()
{
    return 4711;
}
} // namespace

TEST_F(MulticoreConsoleTest, NoFilterNoDirectionNoRecord)
{
    CMulticoreConsole closed;
    EXPECT_FALSE(closed.open("a.b", 1, 0, 5u, false));
    closed.write("x", 1, true);

    // The filter covers output only, so a console opened for receiving (last argument true) must
    // still report failure.
    addDSIFilter("a.b", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_OUTPUT);
    CMulticoreConsole receiving;
    EXPECT_FALSE(receiving.open("a.b", 1, 0, 5u, true));
    EXPECT_EQ(0x02u, receiving.getMode()); // the filter's flags, refused by writev
    receiving.write("x", 1, true);
    // This has to come before the sending console writes, because written() returns everything
    // since SetUp.
    EXPECT_TRUE(written().empty());

    CMulticoreConsole sending;
    EXPECT_TRUE(sending.open("a.b", 1, 0, 5u, false));
    sending.write("x", 1, true);
    EXPECT_EQ(1u, written().size());
}

TEST_F(MulticoreConsoleTest, MessageInThreeRecords)
{
    addDSIFilter("a.b", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_INPUT | ZyDebug::DSI_FLAG_PAYLOAD);
    CMulticoreConsole::setThreadIDGetFunction(fixedThreadId);
    CMulticoreConsole console;
    // The update id has its top bit set and must still be matched by DSI_UPDATE_ALL.
    ASSERT_TRUE(console.open("a.b", 3, 1, 0x80000000u, true));
    // The previous function is back in place before the first write, so records that carry 4711
    // prove that writing does not ask for the thread id again.
    CMulticoreConsole::setThreadIDGetFunction(getCurrentMultiConsololeThreadID);
    char const part1[] = "head";
    char const part2[] = "er";
    // Both pieces must end up in a single record: "head" and "er" give the payload "header" with
    // length 6.
    iovec first[2] = {{const_cast<char*>(part1), 4}, {const_cast<char*>(part2), 2}};
    console.writev(first, 2, false);
    console.write("middle", 6, false);
    console.write("end", 3, true);

    std::vector<SRecord> const records = written();
    ASSERT_EQ(3u, records.size());
    // The low byte 0x05 comes from the filter's two flags. The first record adds 0x200, the last
    // one 0x100, and the middle one neither.
    tZyUInt32 const flags[] = {0x205, 0x005, 0x105};
    char const* const payloads[] = {"header", "middle", "end"};
    for (std::size_t i = 0; i < 3; ++i)
    {
        SRecord const& r = records[i];
        EXPECT_EQ(0, std::memcmp(r.header.magic, "DSI", 3));
        EXPECT_EQ(4, r.header.version);
        EXPECT_EQ(static_cast<tZyUInt32>(getpid()), r.header.pid);
        EXPECT_EQ(4711u, r.header.tid); // taken at opening
        EXPECT_EQ(std::strlen(payloads[i]), r.header.length);
        // Sequence number and time belong to the message, so all three records repeat those of the
        // first.
        EXPECT_EQ(records[0].header.sequence, r.header.sequence);
        EXPECT_EQ(flags[i], r.header.flags) << i;
        EXPECT_EQ(records[0].header.time, r.header.time);
        EXPECT_EQ(0, r.header.traceId);
        EXPECT_EQ(0, r.header.reserved);
        EXPECT_EQ(i == 0, r.hasName);
        EXPECT_EQ(payloads[i], r.payload);
    }
    EXPECT_EQ(3, records[0].nameBlock.first);
    EXPECT_EQ(1, records[0].nameBlock.second);
    EXPECT_EQ(4u, records[0].nameBlock.nameLength);
    EXPECT_EQ(std::string("a.b\0", 4), records[0].name);
    tZyUInt32 const now = static_cast<tZyUInt32>(CMulticoreConsole::getCurrentTime());
    EXPECT_LE(records[0].header.time, now);
    EXPECT_GT(records[0].header.time + 10000u, now);

    // The next message of the same console carries the name again.
    console.write("again", 5, true);
    std::vector<SRecord> const more = written();
    ASSERT_EQ(4u, more.size());
    // A message of one record is both first and last: 0x200 + 0x100 + 0x005 = 0x305.
    EXPECT_EQ(0x305u, more[3].header.flags);
}

TEST_F(MulticoreConsoleTest, ConsecutiveSequenceNumbers)
{
    addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_OUTPUT);
    CMulticoreConsole a;
    CMulticoreConsole b;
    ASSERT_TRUE(a.open("a.b", 1, 0, false));
    ASSERT_TRUE(b.open("c.d", 1, 0, false));
    a.write("1", 1, true);
    b.write("2", 1, true);
    std::vector<SRecord> const records = written();
    ASSERT_EQ(2u, records.size());
    // Both consoles draw from one counter. Only the difference is checked, since earlier tests in
    // the same process may already have drawn numbers.
    EXPECT_EQ(records[0].header.sequence + 1u, records[1].header.sequence);
}

TEST_F(MulticoreConsoleTest, TypeBlockInTheFirstRecord)
{
    addDSIFilter("a.b", 9, ZyDebug::DSI_FLAG_OUTPUT);
    CMulticoreConsole console;
    ASSERT_TRUE(console.open("a.b", 1, 2, 9u, false, "Type", 7, 0x12345, 8));
    EXPECT_EQ(0x12u, console.getMode());
    console.write("p", 1, false);
    console.write("q", 1, true);
    std::vector<SRecord> const records = written();
    ASSERT_EQ(2u, records.size());
    // 0x612 is 0x200 for the first record, 0x400 for the type block and the console's mode 0x12.
    // That mode is the filter's output flag 0x02 plus 0x10, which comes with the type arguments.
    EXPECT_EQ(0x612u, records[0].header.flags);
    ASSERT_TRUE(records[0].hasTypeBlock);
    EXPECT_EQ(7, records[0].typeBlock.first);
    EXPECT_EQ(8, records[0].typeBlock.second);
    EXPECT_EQ(0x12345u, records[0].typeBlock.value);
    EXPECT_EQ(0u, records[0].typeBlock.reserved);
    EXPECT_EQ(5u, records[0].typeBlock.typeNameLength);
    EXPECT_EQ(std::string("Type\0", 5), records[0].typeName);
    // The closing record keeps the mode 0x12 and adds 0x100; neither the name nor the type block
    // is repeated.
    EXPECT_EQ(0x112u, records[1].header.flags);
    EXPECT_FALSE(records[1].hasTypeBlock);
}

TEST_F(MulticoreConsoleTest, TypedRecords)
{
    // A null channel selects the openType overload without one. An empty channel or a null type
    // must leave the console closed, and name is then unused.
    struct
    {
        char const* channel;
        char const* type;
        char const* variable;
        bool opens;
        char const* name;
    } const cases[] = {
        {nullptr, "T", "v", true, "T v"},
        {nullptr, "T", nullptr, true, "T"},
        {"DSIStatistics", "TimeFrame", "tf", true, "DSIStatistics::TimeFrame tf"},
        {"", "TimeFrame", "tf", false, nullptr},
        {"DSIStatistics", nullptr, "tf", false, nullptr},
    };
    for (auto const& c : cases)
    {
        // Moving the offset for each case makes written() return that case's records alone.
        mOffset = readFile(devicePath()).size();
        CMulticoreConsole console;
        // The fixture has emptied the filter table and no filter is added, so these consoles must
        // open without one.
        bool const opened = c.channel == nullptr ? console.openType(c.type, 1, 1, c.variable, 77)
                                                 : console.openType(c.channel, c.type, 1, 1, c.variable, 77, 6);
        ASSERT_EQ(c.opens, opened) << (c.type != nullptr ? c.type : "null");
        console.write("data", 4, true);
        std::vector<SRecord> const records = written();
        if (!c.opens)
        {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(1u, records.size());
        // 0x308 is first (0x200) plus last (0x100) plus 0x008 for a typed record. The type id 6
        // passed above leaves no trace here: the length stays at the 4 data bytes.
        EXPECT_EQ(0x308u, records[0].header.flags);
        EXPECT_EQ(77, records[0].header.traceId);
        EXPECT_EQ(4u, records[0].header.length);
        EXPECT_EQ(std::string(c.name) + '\0', records[0].name);
    }
}

TEST(MulticoreConsoleProcess, CacheUntilTheDeviceOpens)
{
    // cached is the number of messages expected to survive while the device is missing. The size
    // option alone keeps none, and 20001 also ends up as 0.
    struct
    {
        std::vector<std::string> options;
        unsigned cached;
    } const cases[] = {
        {{"--mmulticcachesize=50", "--trccachesize=1"}, 50},
        {{"--mmulticcachesize=50"}, 0},
        {{"--mmulticcachesize", "50", "--trccachesize", "0"}, 0},
        {{"--mmulticcachesize=20001", "--trccachesize=1"}, 0},
    };
    for (auto const& c : cases)
    {
        plat::test::World world;
        world.enableSlog("local");
        std::string const root = world.dir() + "/mc";
        // The helper sends 51 messages before the device exists, one more than the largest cache
        // in the table holds.
        std::vector<std::string> argv = {"svclink_tap_tap", "console", root, "51"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        auto p = world.spawn("local", argv);
        ASSERT_TRUE(p->expect("done"));
        ASSERT_EQ(0, p->wait());

        std::vector<SRecord> records;
        ASSERT_TRUE(parseRecords(readFile(root + "/navi/M"), records));
        // The extra record is "last", which the helper writes once the device is there.
        ASSERT_EQ(c.cached + 1u, records.size()) << c.options[0];
        for (unsigned i = 0; i < c.cached; ++i)
        {
            tZyUInt32 value = 0;
            ASSERT_EQ(4u, records[i].payload.size());
            std::memcpy(&value, records[i].payload.data(), 4);
            // The oldest messages are the ones kept: with a cache of 50, values 0 to 49 arrive and
            // value 50 is missing.
            EXPECT_EQ(i, value);
            EXPECT_EQ(i + 1u, records[i].header.sequence); // the first console gets 1
        }
        // With a cache, the 51 consoles of the loop draw 1 to 51 and "last" gets 52. Without one,
        // 50 of them draw 1 to 50 and "last" gets 51.
        EXPECT_EQ("last", records.back().payload);
        // Without a cache the very first console stays closed and draws no number.
        EXPECT_EQ(c.cached > 0 ? 52u : 51u, records.back().header.sequence);

        int errors = 0;
        int options = 0;
        for (auto const& r : world.slog("local"))
        {
            errors += r.text.find("DSI Trace: Error opening " + root + "/navi/M") != std::string::npos ? 1 : 0;
            options += r.text.find("Option Value MultiCache " + std::to_string(c.cached)) != std::string::npos;
        }
        // Many consoles meet the missing device, yet the failure may be logged only once.
        EXPECT_EQ(1, errors);
        EXPECT_EQ(1, options);
    }
}

TEST(MulticoreConsoleProcess, DefaultDeviceIsInTheWorld)
{
    plat::test::World world;
    std::string const dir = world.nodeDir("local") + "/multicore/navi";
    // The device must exist before the spawn, because the helper creates nothing when its path is
    // "-".
    ASSERT_EQ(0, system(("mkdir -p " + dir + " && touch " + dir + "/M").c_str()));
    // "-" makes the helper unset MULTICORE_PATH, which leaves the default location; the count 0
    // skips its loop, so "last" is the only record.
    auto p = world.spawn("local", {"svclink_tap_tap", "console", "-", "0"});
    ASSERT_TRUE(p->expect("done"));
    ASSERT_EQ(0, p->wait());
    std::vector<SRecord> records;
    ASSERT_TRUE(parseRecords(readFile(dir + "/M"), records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("last", records[0].payload);
}

TEST(MulticoreConsoleProcess, TypedRecordOptions)
{
    // The columns follow the order in which the helper writes: no channel, channel with type id 6,
    // channel with type id 0. With --trczytd-use-typeid only the middle one changes: its name
    // loses the type and 0x020 replaces 0x008.
    struct
    {
        char const* option;
        char const* names[3];
        tZyUInt32 flags[3];
    } const cases[] = {
        {nullptr, {"T v", "Chan::Type v", "Chan::Type v"}, {0x308, 0x308, 0x308}},
        {"--trczytd-without-varname", {"T", "Chan::Type", "Chan::Type"}, {0x308, 0x308, 0x308}},
        {"--trczytd-use-typeid", {"T v", "Chan v", "Chan::Type v"}, {0x308, 0x320, 0x308}},
    };
    for (auto const& c : cases)
    {
        plat::test::World world;
        std::string const root = world.dir() + "/mc";
        std::vector<std::string> argv = {"svclink_tap_tap", "typed", root};
        if (c.option != nullptr)
        {
            argv.push_back(c.option);
        }
        auto p = world.spawn("local", argv);
        ASSERT_TRUE(p->expect("done"));
        ASSERT_EQ(0, p->wait());
        std::vector<SRecord> records;
        ASSERT_TRUE(parseRecords(readFile(root + "/navi/M"), records));
        ASSERT_EQ(3u, records.size());
        char const* const payloads[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(std::string(c.names[i]) + '\0', records[i].name) << i;
            EXPECT_EQ(c.flags[i], records[i].header.flags) << i;
            EXPECT_EQ(3, records[i].header.traceId);
            EXPECT_EQ(payloads[i], records[i].payload);
        }
        bool const typeId = (records[1].header.flags & CMulticoreConsole::MODE_TYPE_ID) != 0;
        // With a type id the length is 4 + 1 = 5, without one just the single payload byte.
        EXPECT_EQ(typeId ? 5u : 1u, records[1].header.length);
        EXPECT_EQ(typeId ? 6u : 0u, records[1].typeId);
    }
}
