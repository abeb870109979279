#include "TestSupport.hpp"
#include "ZyDebugDSIPrivate.hpp"

#include <corekit/ZyByteStream.hpp>
#include <plat/test/World.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

using namespace ZyDebug;

TEST(DSIFilterText, ServiceNames)
{
    struct
    {
        char const* text;
        bool valid;
        char const* after;
    } const cases[] = {
        {"", true, "*.*"},
        {"*", true, "*.*"},
        {"*.*", true, "*.*"},
        {"a.b", true, "a.b"},
        {"a\tb.c", true, "a\tb.c"},
        {"a\rb.c", true, "a\rb.c"},
        {"a", false, nullptr},
        {"a.b.c", false, nullptr},
        {"a\x01.b", false, nullptr},
        {"a\x7f.b", false, nullptr},
        {"\xc3\xa4.b", false, nullptr}, // U+00E4
        {"\xc4\x80.b", false, nullptr}, // U+0100
    };
    for (auto const& c : cases)
    {
        CZyString name(c.text);
        EXPECT_EQ(c.valid, checkDSIServiceName(name)) << c.text;
        if (c.valid)
        {
            EXPECT_STREQ(c.after, name.getBuffer());
        }
    }
}

TEST(DSIFilterText, UpdateIds)
{
    struct
    {
        char const* text;
        bool valid;
        tZyUInt32 id;
    } const cases[] = {
        {"", true, 0xFFFFFFFFu},
        {"*", true, 0xFFFFFFFFu},
        {"*junk", true, 0xFFFFFFFFu},
        {"ATTRIBUTES", true, 0xFFFFFFFEu},
        {"A", true, 0xFFFFFFFEu},
        {"Abc", true, 0xFFFFFFFEu},
        {"RES", true, 0xBFFFFFFEu},
        {"RESPONSES", true, 0xBFFFFFFEu},
        {"REQ", true, 0x7FFFFFFEu},
        {"0x10", true, 16u},
        {"16", true, 16u},
        {"16abc", true, 16u},
        {"0x80000000", true, 0x80000000u},
        {"abc", false, 0u},
        {"RE", false, 0u},
        {"0xZ", false, 0u},
    };
    for (auto const& c : cases)
    {
        tZyUInt32 id = 0x1234u;
        EXPECT_EQ(c.valid, parseDSIUpdateId(c.text, id)) << c.text;
        if (c.valid)
        {
            EXPECT_EQ(c.id, id) << c.text;
        }
    }
}

TEST(DSIFilterText, Modes)
{
    struct
    {
        char const* text;
        bool valid;
        tZyUInt32 flags;
    } const cases[] = {
        {"", true, 0x03u},           {"i", true, 0x01u},     {"o", true, 0x02u}, {"iop", true, 0x07u},
        {"statistics", true, 0x41u}, {"input", true, 0x05u}, {"xyz", false, 0u}, {"0x08", false, 0u},
        {"0x41", true, 0x41u},       {"7", true, 0x07u},     {"8", false, 0u},   {"255", true, 0x47u},
    };
    for (auto const& c : cases)
    {
        tZyUInt32 flags = 0;
        EXPECT_EQ(c.valid, parseDSIMode(c.text, flags)) << c.text;
        if (c.valid)
        {
            EXPECT_EQ(c.flags, flags) << c.text;
        }
    }
}

TEST(DSIFilterText, DumpTexts)
{
    EXPECT_STREQ("ALL", updateIdToText(0xFFFFFFFFu).getBuffer());
    EXPECT_STREQ("ATTRIBUTES", updateIdToText(0xFFFFFFFEu).getBuffer());
    EXPECT_STREQ("RESPONSES", updateIdToText(0xBFFFFFFEu).getBuffer());
    EXPECT_STREQ("REQUESTS", updateIdToText(0x7FFFFFFEu).getBuffer());
    EXPECT_STREQ("0x0000002A", updateIdToText(42u).getBuffer());
    EXPECT_STREQ("input, output, payload, statistics", modeToText(0x47u).getBuffer());
    EXPECT_STREQ("output, statistics", modeToText(0x42u).getBuffer());
    EXPECT_STREQ("", modeToText(0u).getBuffer());
}

TEST_F(FilterTableTest, EmptyTableGivesNothing)
{
    EXPECT_EQ(0u, getDSITraceFlags("a.b", 0));
    EXPECT_EQ(0u, getDSITraceFlags("*.*", 0xFFFFFFFFu));
}

TEST_F(FilterTableTest, NewestEntryOfANameWins)
{
    addDSIFilter("a.b", DSI_UPDATE_ALL, DSI_FLAG_OUTPUT);
    addDSIFilter("a.b", DSI_UPDATE_REQUESTS, DSI_FLAG_PAYLOAD);
    EXPECT_EQ(0x04u, getDSITraceFlags("a.b", 5));
    EXPECT_EQ(0x02u, getDSITraceFlags("a.b", 0x80000000u));
    EXPECT_EQ(0x02u, getDSITraceFlags("a.b", 0xC0000001u));

    // The other way round the catch-all is newer and shadows the request filter.
    removeDSIFilter(CZyString(), 0);
    addDSIFilter("a.b", DSI_UPDATE_REQUESTS, DSI_FLAG_PAYLOAD);
    addDSIFilter("a.b", DSI_UPDATE_ALL, DSI_FLAG_OUTPUT);
    EXPECT_EQ(0x02u, getDSITraceFlags("a.b", 5));
}

TEST_F(FilterTableTest, FourNamesAreOred)
{
    addDSIFilter("a.*", DSI_UPDATE_ALL, DSI_FLAG_INPUT);
    addDSIFilter("*.b", DSI_UPDATE_ALL, DSI_FLAG_OUTPUT);
    EXPECT_EQ(0x03u, getDSITraceFlags("a.b", 1));
    EXPECT_EQ(0x01u, getDSITraceFlags("a.c", 1));
    EXPECT_EQ(0x02u, getDSITraceFlags("x.b", 1));
    EXPECT_EQ(0x00u, getDSITraceFlags("x.y", 1));
    // A prefix of a role is another role.
    EXPECT_EQ(0x02u, getDSITraceFlags("ab.b", 1));
    addDSIFilter("*.*", DSI_UPDATE_ATTRIBUTES, DSI_FLAG_STATISTICS);
    EXPECT_EQ(0x40u, getDSITraceFlags("x.y", 0xC0000000u));
    EXPECT_EQ(0x40u, getDSITraceFlags("x.y", 0xFFFFFFFEu));
    EXPECT_EQ(0x00u, getDSITraceFlags("x.y", 0xBFFFFFFFu));
}

TEST_F(FilterTableTest, ExactAndClassUpdateIds)
{
    addDSIFilter("a.b", 5, DSI_FLAG_INPUT | DSI_FLAG_OUTPUT);
    addDSIFilter("c.d", DSI_UPDATE_RESPONSES, DSI_FLAG_OUTPUT);
    struct
    {
        char const* name;
        tZyUInt32 id;
        tZyUInt32 flags;
    } const cases[] = {
        {"a.b", 5, 0x03},           {"a.b", 6, 0x00},           {"a.b", 0xFFFFFFFFu, 0x00}, {"c.d", 0x80000000u, 0x02},
        {"c.d", 0xBFFFFFFFu, 0x02}, {"c.d", 0xC0000000u, 0x00}, {"c.d", 0x7FFFFFFFu, 0x00},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.flags, getDSITraceFlags(c.name, c.id)) << c.name << " " << std::hex << c.id;
    }
}

TEST_F(FilterTableTest, AddUpdateAndRemove)
{
    EXPECT_STREQ("Filter added", addDSIFilter("a.b", 5, 3).getBuffer());
    EXPECT_STREQ("Filter updated", addDSIFilter("a.b", 5, 1).getBuffer());
    EXPECT_EQ(0x01u, getDSITraceFlags("a.b", 5));
    addDSIFilter("a.a", 5, 2);

    CZyByteStream stored;
    writeDSIFilters(stored);
    int count = 0;
    std::memcpy(&count, stored.getData() + 17, 4);
    EXPECT_EQ(2, count);

    EXPECT_STREQ("Filter erased", removeDSIFilter("a.b", 5).getBuffer());
    EXPECT_STREQ("Filter not found", removeDSIFilter("a.b", 5).getBuffer());
    EXPECT_EQ(0x00u, getDSITraceFlags("a.b", 5));
    EXPECT_EQ(0x02u, getDSITraceFlags("a.a", 5));
    EXPECT_STREQ("Filter not found", removeDSIFilter(CZyString(), 0).getBuffer());
    EXPECT_EQ(0x00u, getDSITraceFlags("a.a", 5));
}

TEST_F(FilterTableTest, CommandAnswers)
{
    struct
    {
        char const* name;
        char const* id;
        char const* mode;
        char const* answer;
    } const adds[] = {
        {"a", "abc", "zz", "Invalid Service Name"}, {"a.b", "abc", "zz", "Invalid Update Id"},
        {"a.b", "*", "0x08", "Invalid Mode"},       {"a.b", "REQ", "p", "Filter added"},
        {"a.b", "REQ", "io", "Filter updated"},     {"", "ATT", "s", "Filter added"},
    };
    for (auto const& c : adds)
    {
        EXPECT_STREQ(c.answer, commandAddDSIFilter(c.name, c.id, c.mode).getBuffer()) << c.name;
    }
    EXPECT_EQ(0x40u, getDSITraceFlags("q.r", 0xC0000000u)); // "" means "*.*"

    // Check with "*" reports only catch-all filters.
    EXPECT_STREQ("RetVal 00", commandCheckDSIFilter("a.b", "*").getBuffer());
    EXPECT_STREQ("RetVal 03", commandCheckDSIFilter("a.b", "REQ").getBuffer());
    EXPECT_STREQ("RetVal 03", commandCheckDSIFilter("a.b", "4").getBuffer());
    EXPECT_STREQ("Invalid Update Id", commandCheckDSIFilter("a.b", "x").getBuffer());
    EXPECT_STREQ("Invalid Service Name", commandRemoveDSIFilter("a.b.c", "x").getBuffer());
    EXPECT_STREQ("Filter erased", commandRemoveDSIFilter("a.b", "REQ").getBuffer());
    EXPECT_STREQ("Filter not found", commandRemoveDSIFilter("a.b", "REQ").getBuffer());
}

namespace
{
// z.y 5 io, then a.b REQ p and a.b * o (the newer first in its name).
unsigned char const sStoredTable[] = {
    'D',  'S',  'I',  'T', 'R', 'A', 'C', 'E', 1, 0, 0, 0,   0,   0,   0,    0,    1,    3,    0,   0,   0,   3,
    0,    0,    0,    'z', '.', 'y', 5,   0,   0, 0, 3, 0,   0,   0,   3,    0,    0,    0,    'a', '.', 'b', 0xFF,
    0xFF, 0xFF, 0xFF, 2,   0,   0,   0,   3,   0, 0, 0, 'a', '.', 'b', 0xFE, 0xFF, 0xFF, 0x7F, 4,   0,   0,   0,
};

CZyByteStream streamOf(unsigned char const* data, unsigned n)
{
    CZyByteStream s;
    s.write(data, n);
    return s;
}
} // namespace

TEST_F(FilterTableTest, StoredFormIsFixed)
{
    addDSIFilter("a.b", DSI_UPDATE_REQUESTS, DSI_FLAG_PAYLOAD);
    addDSIFilter("z.y", 5, 3);
    addDSIFilter("a.b", DSI_UPDATE_ALL, DSI_FLAG_OUTPUT);
    CZyByteStream out;
    writeDSIFilters(out);
    ASSERT_EQ(sizeof sStoredTable, out.getLength());
    EXPECT_EQ(0, std::memcmp(sStoredTable, out.getData(), sizeof sStoredTable));
}

TEST_F(FilterTableTest, ReadingAStoredForm)
{
    ASSERT_TRUE(readDSIFilters(streamOf(sStoredTable, sizeof sStoredTable)));
    EXPECT_EQ(0x02u, getDSITraceFlags("a.b", 1)); // newest of a.b is "*"
    EXPECT_EQ(0x03u, getDSITraceFlags("z.y", 5));
    CZyByteStream again;
    writeDSIFilters(again);
    ASSERT_EQ(sizeof sStoredTable, again.getLength());
    EXPECT_EQ(0, std::memcmp(sStoredTable, again.getData(), sizeof sStoredTable));

    // Other magic, version or a count beyond the bytes leave the table alone.
    unsigned char bad[sizeof sStoredTable];
    struct
    {
        unsigned offset;
        unsigned char value;
        unsigned length;
    } const faults[] = {
        {0, 'X', sizeof sStoredTable},                  // magic
        {12, 1, sizeof sStoredTable},                   // minor 1
        {8, 2, sizeof sStoredTable},                    // major 2
        {17, 4, sizeof sStoredTable},                   // one entry more than there are
        {17, 0xFF, sizeof sStoredTable},   {0, 'D', 8}, // just "DSITRACE"
        {0, 'D', sizeof sStoredTable - 1},              // cut inside the last entry
    };
    for (auto const& f : faults)
    {
        std::memcpy(bad, sStoredTable, sizeof bad);
        bad[f.offset] = f.value;
        EXPECT_FALSE(readDSIFilters(streamOf(bad, f.length))) << f.offset << " " << f.length;
        EXPECT_EQ(0x03u, getDSITraceFlags("z.y", 5));
    }
}

namespace
{
std::map<std::string, std::string> queryFlags(plat::test::World& world, std::vector<std::string> args)
{
    auto process = world.spawn("local", args);
    std::map<std::string, std::string> flags;
    std::string line;
    while (process->readLine(line))
    {
        if (line == "done")
        {
            break;
        }
        std::istringstream in(line);
        std::string word, name, id, value;
        in >> word >> name >> id >> value;
        flags[name + " " + id] = value;
    }
    EXPECT_EQ(0, process->wait());
    return flags;
}
} // namespace

TEST(DSIFilterProcess, StoredFiltersReachTheNextRun)
{
    plat::test::World world;
    std::string const root = world.dir() + "/persist";
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    auto store = world.spawn("local", {"svclink_tap_tap", "store", root, "a.b", "0x7FFFFFFE", "4", "z.y", "5", "3",
                                       "a.b", "0xFFFFFFFF", "2"});
    ASSERT_TRUE(store->expect("done"));
    ASSERT_EQ(0, store->wait());

    // The program's stored table holds exactly the stored form.
    std::ifstream file(root + "/persistTracesvclink_tap_tap_ZyDebugDSI.bin", std::ios::binary);
    ASSERT_TRUE(file.good());
    std::string const content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos,
              content.find(std::string(reinterpret_cast<char const*>(sStoredTable), sizeof sStoredTable)));

    auto flags = queryFlags(world, {"svclink_tap_tap", "query", root, "a.b", "1", "z.y", "5", "z.y", "6"});
    EXPECT_EQ("02", flags["a.b 1"]);
    EXPECT_EQ("03", flags["z.y 5"]);
    EXPECT_EQ("00", flags["z.y 6"]);
}

TEST(DSIFilterProcess, TextFileAddsItsSection)
{
    plat::test::World world;
    std::string const path = world.dir() + "/filters.txt";
    std::ofstream(path) << "# filters for the test\n"
                           "a.x 5 i\n"
                           "[OTHER]\n"
                           "b.b * io\n"
                           "[DSIFILTERS]\n"
                           "a.b REQ iop   # requests with payload\n"
                           "c.d\t* o\n"
                           "e.f  7\tio\n"
                           "bad * o\n"
                           "g.h abc o\n"
                           "i.j * 0x08\n"
                           "k.l 5\n"
                           "k.l 9 s\n"
                           "k.l 9 o\n"
                           "[DSIFILTERS\n"
                           "m.n * o\n";
    auto flags = queryFlags(world, {"svclink_tap_tap",
                                    "query",
                                    "-",
                                    "a.b",
                                    "0",
                                    "a.b",
                                    "0x80000000",
                                    "a.x",
                                    "5",
                                    "b.b",
                                    "1",
                                    "c.d",
                                    "1",
                                    "e.f",
                                    "7",
                                    "g.h",
                                    "1",
                                    "i.j",
                                    "1",
                                    "k.l",
                                    "5",
                                    "k.l",
                                    "9",
                                    "m.n",
                                    "1",
                                    "--dsitp=" + path});
    std::map<std::string, std::string> const expected = {
        {"a.b 0", "07"}, {"a.b 0x80000000", "00"}, {"a.x 5", "00"}, {"b.b 1", "00"}, {"c.d 1", "00"}, {"e.f 7", "03"},
        {"g.h 1", "00"}, {"i.j 1", "00"},          {"k.l 5", "00"}, {"k.l 9", "02"}, {"m.n 1", "00"},
    };
    EXPECT_EQ(expected, flags);
}

TEST(DSIFilterProcess, MissingTextFileIsSkipped)
{
    plat::test::World world;
    auto flags = queryFlags(world, {"svclink_tap_tap", "query", "-", "a.b", "0", "--dsitp", world.dir() + "/none"});
    EXPECT_EQ("00", flags["a.b 0"]);
}
