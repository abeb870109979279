/*
 * Loads small text configurations through CServiceConfigurationManager and checks the returned
 * count, the resulting tables, the lookups and the logged lines. The manager's tables are static,
 * so the fixture empties them before a test; writeFile puts the input on disk, loadConf reads it,
 * and tables() flattens the result into strings that can be compared as one list. Log checks
 * depend on call order: newLines hands over what was logged since the last call, so a test drains
 * the log just before the step whose messages it wants to see.
 */
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/test/ConfigTables.hpp>

#include <plat/test/World.hpp>

#include "LibraryLog.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace SomeIP;
using Manager = CServiceConfigurationManager;

namespace
{

// The return type is std::string, so the text is copied out of the local buffer before that buffer
// goes out of scope.
std::string tupleText(const CIPTuple& t)
{
    char text[CIPTuple::DUMP_SIZE];
    return t.dump(text);
}

std::string serviceText(const CServiceConfiguration& c)
{
    char head[64];
    // The longest text, "65535/65535 v255.4294967295 " with its closing blank, has 28 characters,
    // so 64 leaves room for a terminator and nothing is cut off.
    std::snprintf(head, sizeof head, "%u/%u v%u.%u ", c.mServiceID, c.mInstanceID, c.mMajorVersion, c.mMinorVersion);
    return head + tupleText(c.mTCPTuple) + " " + tupleText(c.mUDPTuple) + " " + tupleText(c.mMulticastTuple);
}

// Puts a blank before each value but the first, so {4660, 1, 5} gives "4660 1 5" with none at the
// ends. The braces at the call refuse narrowing conversions: 16-bit fields widen freely, but
// pieces of a 64-bit key have to be cast to unsigned first.
std::string numbers(std::initializer_list<unsigned int> values)
{
    std::string s;
    for (unsigned int v : values)
        s += (s.empty() ? "" : " ") + std::to_string(v);
    return s;
}

// Prints the fields in the order in which a TO or DO line gives them after its two ids, so
// expected text can be copied from the input line. A null pointer prints as "null", which is how a
// default not yet created shows up in tables().
std::string offerText(const SomeIPSD::COfferServiceTimingConfig* t)
{
    return t ? numbers({t->mTTL, t->mInitialDelayMin, t->mInitialDelayMax, t->mRepetitionsBaseDelay, t->mRepetitionsMax,
                        t->mCyclicDelay, t->mRequestResponseDelayMin, t->mRequestResponseDelayMax})
             : "null";
}

std::string findText(const SomeIPSD::CFindServiceTimingConfig* t)
{
    return t ? numbers({t->mTTL, t->mInitialDelayMin, t->mInitialDelayMax, t->mRepetitionsBaseDelay, t->mRepetitionsMax,
                        t->mCyclicDelay})
             : "null";
}

// The last value may be absent from the input: "TS 4660 1 5 3000 0 0 5000" prints as "3000 0 0
// 5000 3000", the renewal interval having been taken from the TTL.
std::string subscribeText(const SomeIPSD::CSubscribeTimingConfig* t)
{
    return t ? numbers({t->mTTL, t->mRequestResponseDelayMin, t->mRequestResponseDelayMax, t->mAckWait,
                        t->mRenewalInterval})
             : "null";
}

// Every table of the manager, one line per record, in table order.
std::vector<std::string> tables()
{
    // Expected lists must follow the order built here: S, F, C, U, TO, TF, TS, then the three
    // defaults. The leading letters tell the tables apart, so a record that lands in the wrong
    // table fails the comparison even when its values are right.
    std::vector<std::string> out;
    // Records come in key order, not file order: a line for 65535 that stands first in the file is
    // printed after 4660 and 4661.
    for (const auto& e : Manager::mServiceConfigs)
        out.push_back("S " + serviceText(*e.second));
    for (const auto& c : Manager::mFixedServiceConfigs)
        out.push_back("F " + serviceText(*c));
    for (const auto& e : Manager::mClientConfigs)
    {
        const CServiceClientConfiguration& c = *e.second;
        out.push_back("C " + numbers({c.mServiceID, c.mInstanceID, c.mClientID}) + " " + tupleText(c.mLocalTCPTuple) +
                      " " + tupleText(c.mLocalUDPTuple));
    }
    // Subscribes are grouped under a service and instance key, hence the inner loop. A key with an
    // empty group prints nothing, so this text doesn't reveal it.
    for (const auto& e : Manager::mFixedSubscribes)
        for (const auto& f : e.second)
            out.push_back("U " + numbers({f->mServiceID, f->mInstanceID, f->mEventGroupID, f->mMajorVersion}) + " " +
                          tupleText(f->mTCPTuple) + " " + tupleText(f->mUDPTuple));
    // The key packs the service id into the upper 16 bits and the instance id into the lower 16:
    // 4660 and 1 make 0x12340001, printed as "4660 1".
    for (const auto& e : Manager::mOfferServiceTimingConfigs)
        out.push_back("TO " + numbers({e.first >> 16, e.first & 0xFFFF}) + ": " + offerText(e.second.get()));
    for (const auto& e : Manager::mFindServiceTimingConfigs)
        out.push_back("TF " + numbers({e.first >> 16, e.first & 0xFFFF}) + ": " + findText(e.second.get()));
    // This key is wider, 16 bits each for service, instance and event group: 4660, 1 and 5 make
    // 0x123400010005. The shift binds tighter than the mask, so the middle part is moved down
    // first and then cut to 16 bits.
    for (const auto& e : Manager::mSubscribeTimingConfigs)
        out.push_back("TS " +
                      numbers({unsigned(e.first >> 32), unsigned(e.first >> 16 & 0xFFFF), unsigned(e.first & 0xFFFF)}) +
                      ": " + subscribeText(e.second.get()));
    // The defaults are printed even when null, so the result has at least three lines, also for
    // empty tables.
    out.push_back("DO " + offerText(Manager::mpDefaultOfferServiceTimingConfig.get()));
    out.push_back("DF " + findText(Manager::mpDefaultFindServiceTimingConfig.get()));
    out.push_back("DS " + subscribeText(Manager::mpDefaultSubscribeTimingConfig.get()));
    return out;
}

// The defaults in force after a file was loaded that sets none itself. The order matches the end
// of tables(), and tests index into it to replace one default while expecting the other two
// unchanged.
const char* const kBuiltIn[] = {"DO 3000 10 10 30 3 1000 10 10", "DF 3000 10 10 30 3 1000", "DS 3000 30 3 5000 3000"};

class ConfigFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        CLogger::init(std::cerr, 3);
        // Static tables outlive a test, and loading merges into what is there, so without this a
        // test's result would depend on which tests ran before it in the same process.
        someip_test::clearConfigTables();
    }

    // Writes the text byte for byte and adds no final newline, so a case can end in an
    // unterminated line such as "#last". Writing the same name again replaces the file. If it
    // can't be opened, the test is marked as failed but goes on, and the path is returned all the
    // same.
    std::string writeFile(const std::string& name, const std::string& text)
    {
        const std::string path = world.dir() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        if (f)
        {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // A line is returned when it contains one of the words. Calls with an empty list are made just
    // to discard what has been logged so far.
    std::vector<std::string> newLines(std::initializer_list<const char*> words) { return log.newLines(words); }

    // Must be declared before log, which is constructed from it; members are built in this order
    // and destroyed in reverse.
    plat::test::World world;
    someip_test::CLibraryLog log{world};
};

struct SFileCase
{
    const char* what;
    std::string text;
    // What loadConf returns: the number of accepted lines, not of records. A short line whose
    // service and instance are already present counts although it changes nothing, and so does a
    // DO or DF line, which sets a default.
    int count;
    std::vector<std::string> tables; // without the three defaults, which follow
    std::vector<std::string> defaults;
    std::vector<std::string> errors; // parse errors and port warnings, in order
};

// Each case loads one file into empty tables and compares count, tables and messages together. A
// refused line must leave its message and no record, and must not stop the lines after it from
// being read.
TEST_F(ConfigFileTest, FilesGiveTheirTables)
{
    // For cases whose file sets no default: loading creates these three even when the file holds
    // nothing but comments.
    const std::vector<std::string> builtIn(std::begin(kBuiltIn), std::end(kBuiltIn));
    const std::string record = "4660 1 192.0.2.7 30501 192.0.2.7 30502 233.252.0.7 30503";
    // A record whose 256th character starts a second record: read in
    // pieces, that tail would be a record of its own.
    const std::string longRecord =
        record + std::string(255 - record.size(), ' ') + "4661 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3";
    // One '#' and 254 times 'x' make 255 characters, so "4661" starts at the 256th. If reading
    // resumed there as on a new line, service 4661 would appear in the table.
    const std::string longComment = "#" + std::string(254, 'x') + "4661 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3";
    const SFileCase cases[] = {
        {"one line of each kind",
         "65535 65535 192.0.2.1 56790 192.0.2.1 56790 233.252.0.1 30490\n"
         "4660 1 192.0.2.7 30501 192.0.2.7 30502 233.252.0.7 30503\n"
         "S4661 1 2 0 192.0.2.7 30511 192.0.2.7 30512 233.252.0.7 30513\n"
         "F 4662 1 1 0 192.0.2.7 30521 192.0.2.7 30522 233.252.0.7 30523\n"
         "C4660 1 257 192.0.2.9 0 192.0.2.9 0\n"
         "U 4660 1 5 1 192.0.2.9 40001 192.0.2.9 40002\n"
         "TO 4660 1 3000 10 10 30 3 1000 10 10\n"
         "TF 4660 1 3000 10 10 30 3 1000\n"
         "TS 4660 1 5 3000 0 0 5000 3000\n"
         "DO 0 0 3000 100 200 30 3 1000 10 50\n",
         10,
         {"S 4660/1 v1.0 192.0.2.7:30501 192.0.2.7:30502 233.252.0.7:30503",
          "S 4661/1 v2.0 192.0.2.7:30511 192.0.2.7:30512 233.252.0.7:30513",
          "S 65535/65535 v1.0 192.0.2.1:56790 192.0.2.1:56790 233.252.0.1:30490",
          "F 4662/1 v1.0 192.0.2.7:30521 192.0.2.7:30522 233.252.0.7:30523", "C 4660 1 257 192.0.2.9:0 192.0.2.9:0",
          "U 4660 1 5 1 192.0.2.9:40001 192.0.2.9:40002", "TO 4660 1: 3000 10 10 30 3 1000 10 10",
          "TF 4660 1: 3000 10 10 30 3 1000", "TS 4660 1 5: 3000 0 0 5000 3000"},
         {"DO 3000 100 200 30 3 1000 10 50", kBuiltIn[1], kBuiltIn[2]},
         {}},
        {"comments and empty lines only", "# a comment\n\n  4660 1 indented by blanks\n\r\n#last", 0, {}, builtIn, {}},
        {"a second short line counts and keeps the first; a second client line replaces",
         "4660 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
         "4660 1 192.0.2.8 1 192.0.2.8 2 233.252.0.8 3\n"
         "C4660 1 257 192.0.2.9 1 192.0.2.9 2\n"
         "C4660 1 257 192.0.2.10 3 192.0.2.10 4\n",
         4,
         {"S 4660/1 v1.0 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3", "C 4660 1 257 192.0.2.10:3 192.0.2.10:4"},
         builtIn,
         {}},
        {"subscribe timing: seven values, then delays 5 and 4",
         "TS 4660 1 5 3000 0 0 5000\n"
         "TS 4660 1 6 3000 5 4 5000\n"
         "TS 4660 1 7 3000 4 5 5000 1000 trailing words\n",
         2,
         {"TS 4660 1 5: 3000 0 0 5000 3000", "TS 4660 1 7: 3000 4 5 5000 1000"},
         builtIn,
         {"Error parsing config file: [line:   2 TS 4660 1 6 3000 5 4 5000"}},
        {"timing checks and unknown kinds",
         "TO 4660 1 3000 20 10 30 3 1000 10 10\n"
         "TO 4660 1 3000 10 10 30 3 1000 11 10\n"
         "TF 4660 1 3000 -1 10 30 3 1000\n"
         "TX 4660 1 3000\n"
         "DF 0 0 3000 5 6 30 3 0\n",
         1,
         {},
         {kBuiltIn[0], "DF 3000 5 6 30 3 0", kBuiltIn[2]},
         {"Error parsing config file: [line:   1 TO 4660 1 3000 20 10 30 3 1000 10 10",
          "Error parsing config file: [line:   2 TO 4660 1 3000 10 10 30 3 1000 11 10",
          "Error parsing config file: [line:   3 TF 4660 1 3000 -1 10 30 3 1000",
          "Error parsing config file: [line:   4 TX 4660 1 3000"}},
        {"the broadcast address and a host name are refused",
         "4660 1 255.255.255.255 1 192.0.2.7 2 233.252.0.7 3\n"
         "S4660 2 1 0 192.0.2.7 1 unit.example 2 233.252.0.7 3\n"
         "4660 3 192.0.2.7 1 192.0.2.7 2 233.252.0.7\n",
         0,
         {},
         builtIn,
         {"Error parsing config file: [line:   1 4660 1 255.255.255.255 1 192.0.2.7 2 233.252.0.7 3",
          "Error parsing config file: [line:   2 S4660 2 1 0 192.0.2.7 1 unit.example 2 233.252.0.7 3",
          "Error parsing config file: [line:   3 4660 3 192.0.2.7 1 192.0.2.7 2 233.252.0.7"}},
        {"numbers wrap: minor 300 is 44, instance 65537 is 1, major 258 is 2",
         "S4660 65537 258 300 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
         "U 4660 1 65541 257 192.0.2.9 1 192.0.2.9 2\n",
         2,
         {"S 4660/1 v2.44 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3", "U 4660 1 5 1 192.0.2.9:1 192.0.2.9:2"},
         builtIn,
         {}},
        {"a tab makes a short line; 'F' without a blank loses a digit",
         "\t4660 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
         "F4662 1 1 0 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
         "F\n",
         2,
         {"S 4660/1 v1.0 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3", "F 662/1 v1.0 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3"},
         builtIn,
         {"Error parsing config file: [line:   3 F"}},
        {"the daemon's multicast port",
         "65535 65535 192.0.2.1 56790 192.0.2.1 56790 233.252.0.1 30490\n"
         "65535 1 192.0.2.1 56790 192.0.2.1 56790 233.252.0.1 30491\n",
         2,
         {"S 65535/1 v1.0 192.0.2.1:56790 192.0.2.1:56790 233.252.0.1:30491",
          "S 65535/65535 v1.0 192.0.2.1:56790 192.0.2.1:56790 233.252.0.1:30490"},
         builtIn,
         {"!!!WARNING!!! Invalid Port:: SD Daemon  65535 is using  Port 30491"}},
        {"a 300-character comment is skipped whole, a 300-character record refused whole",
         longComment + "\n" + longRecord + "\n" + record + "\n",
         1,
         {"S 4660/1 v1.0 192.0.2.7:30501 192.0.2.7:30502 233.252.0.7:30503"},
         builtIn,
         {"Error parsing config file: [line:   1 " + longRecord.substr(0, 255)}},
        {"255 characters are a line",
         record + std::string(255 - record.size(), ' ') + "\n",
         1,
         {"S 4660/1 v1.0 192.0.2.7:30501 192.0.2.7:30502 233.252.0.7:30503"},
         builtIn,
         {}},
    };
    // Gives each case a file of its own, case0, case1 and so on.
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        someip_test::clearConfigTables();
        // Drops whatever was logged up to here, so that the error check below sees the messages of
        // this load alone.
        newLines({});
        // The temporary path string lives until the whole expression ends, so the pointer from
        // c_str() stays valid during the load.
        EXPECT_EQ(Manager::loadConf(writeFile("case" + std::to_string(n++), c.text).c_str()), c.count);
        std::vector<std::string> want = c.tables;
        // Defaults go last because tables() prints them last.
        want.insert(want.end(), c.defaults.begin(), c.defaults.end());
        EXPECT_EQ(tables(), want);
        EXPECT_EQ(newLines({"Error parsing", "WARNING"}), c.errors);
    }
}

// Checks the wording and the order of messages. Warnings depend on both service and port: 4660
// with TCP port 56790 and 4661 with multicast port 30490 are warned about, while 65535/65535 is
// warned about for a multicast port other than 30490, here 4.
TEST_F(ConfigFileTest, ServiceLineWarningsAndDebugLines)
{
    const std::string path = writeFile("warn", "4660 1 192.0.2.7 56790 192.0.2.7 2 233.252.0.7 3\n"
                                               "S4661 1 1 0 192.0.2.7 1 192.0.2.7 2 233.252.0.7 30490\n"
                                               "S65535 65535 1 0 192.0.2.7 1 192.0.2.7 2 233.252.0.7 4\n"
                                               "TF 4660 1 3000 10 10 30 3 1000\n");
    newLines({});
    EXPECT_EQ(Manager::loadConf(path.c_str()), 4);
    // In an S line the record is logged before its warning. The four input lines leave four record
    // messages and three warnings, seven in all; the first is removed below, which leaves these
    // six.
    const std::vector<std::string> want = {
        "!!!WARNING!!! Invalid Port:: Service 4660 is using SD-Daemon Port ",
        "CServiceConfigurationManager: read service config: serviceid: 4661 instanceid: 1 version: 1.0 tcp: "
        "192.0.2.7:1 udp: 192.0.2.7:2 mul: 233.252.0.7:30490",
        "!!!WARNING!!! Invalid Port:: Service 4661 is using SD-Daemon Port 30490",
        "CServiceConfigurationManager: read service config: serviceid: 65535 instanceid: 65535 version: 1.0 tcp: "
        "192.0.2.7:1 udp: 192.0.2.7:2 mul: 233.252.0.7:4",
        "!!!WARNING!!! Invalid Port:: SD Daemon  65535 is using  Port 4",
        "\tCServiceConfigurationManager: read CFindServiceTimingConfig: serviceid:4660 instanceid: 1{3000 10 10 30 3 "
        "1000}",
    };
    std::vector<std::string> got = newLines({"WARNING", "CServiceConfigurationManager:"});
    got.erase(got.begin()); // the short line's record
    EXPECT_EQ(got, want);
}

// Loads two files in a row without clearing in between. The second repeats keys of the first with
// other addresses or times, so the combined tables show for each kind whether the old record
// stays, is replaced or is joined by the new one.
TEST_F(ConfigFileTest, MissingFileAndSecondLoadMerges)
{
    const std::string first = writeFile("first", "4660 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                 "F 4662 1 1 0 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                 "C4660 1 257 192.0.2.9 1 192.0.2.9 2\n"
                                                 "U 4660 1 5 1 192.0.2.9 1 192.0.2.9 2\n"
                                                 "TO 4660 1 3000 10 10 30 3 1000 10 10\n"
                                                 "DO 0 0 1 2 3 4 5 6 7 8\n");
    const std::string second = writeFile("second", "4660 1 192.0.2.8 1 192.0.2.8 2 233.252.0.8 3\n"
                                                   "4660 2 192.0.2.8 1 192.0.2.8 2 233.252.0.8 3\n"
                                                   "F 4662 1 1 0 192.0.2.8 1 192.0.2.8 2 233.252.0.8 3\n"
                                                   "C4660 1 257 192.0.2.10 1 192.0.2.10 2\n"
                                                   "U 4660 1 6 1 192.0.2.10 1 192.0.2.10 2\n"
                                                   "TO 4660 1 4000 10 10 30 3 1000 10 10\n");
    // A file that can't be opened returns 0 and creates no defaults, which is why all three still
    // print as null.
    EXPECT_EQ(Manager::loadConf((world.dir() + "/absent").c_str()), 0);
    EXPECT_EQ(tables(), (std::vector<std::string>{"DO null", "DF null", "DS null"}));
    EXPECT_EQ(newLines({"Error opening"}),
              std::vector<std::string>{"Error opening configuration File: " + world.dir() + "/absent"});

    EXPECT_EQ(Manager::loadConf(first.c_str()), 6);
    // Nothing is configured for 1/1, so this returns the default set by the DO line. The raw
    // pointer is held across the next load to see what becomes of the object behind it.
    const SomeIPSD::COfferServiceTimingConfig* firstDefault = Manager::getOfferServiceTimingConfig(1, 1);
    ASSERT_NE(firstDefault, nullptr);
    // All six lines count, although the one for 4660/1 doesn't alter the table.
    EXPECT_EQ(Manager::loadConf(second.c_str()), 6);
    // Short service lines keep the first record, so 4660/1 stays at 192.0.2.7. Fixed services and
    // subscribes accumulate, while client and timing records are replaced: the TTL goes from 3000
    // to 4000. Defaults don't merge: the second file has no DO line, so the first file's values
    // give way to the built-in ones.
    EXPECT_EQ(tables(), (std::vector<std::string>{
                            "S 4660/1 v1.0 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3",
                            "S 4660/2 v1.0 192.0.2.8:1 192.0.2.8:2 233.252.0.8:3",
                            "F 4662/1 v1.0 192.0.2.7:1 192.0.2.7:2 233.252.0.7:3",
                            "F 4662/1 v1.0 192.0.2.8:1 192.0.2.8:2 233.252.0.8:3",
                            "C 4660 1 257 192.0.2.10:1 192.0.2.10:2",
                            "U 4660 1 5 1 192.0.2.9:1 192.0.2.9:2",
                            "U 4660 1 6 1 192.0.2.10:1 192.0.2.10:2",
                            "TO 4660 1: 4000 10 10 30 3 1000 10 10",
                            kBuiltIn[0],
                            kBuiltIn[1],
                            kBuiltIn[2],
                        }));
    // The dropped default is kept for whoever still holds it.
    EXPECT_EQ(offerText(firstDefault), "1 2 3 4 5 6 7 8");
    // A null name loads nothing but still drops the defaults, so the lookup that follows finds
    // neither a record nor a fallback. The service records survive.
    EXPECT_EQ(Manager::loadConf(nullptr), 0);
    EXPECT_EQ(Manager::getOfferServiceTimingConfig(1, 1), nullptr);
    EXPECT_EQ(Manager::mServiceConfigs.size(), 2u);
}

// Covers hits, misses and wildcards on one loaded file. Services 4659 and 4661 lie on either side
// of 4660, so a range search that reaches one key too far in either direction would return a wrong
// service id.
TEST_F(ConfigFileTest, Lookups)
{
    const std::string path = writeFile("lookups", "4660 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                  "S4660 2 2 0 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                  "S4660 3 1 5 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                  "4661 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                  "4659 1 192.0.2.7 1 192.0.2.7 2 233.252.0.7 3\n"
                                                  "C4660 1 257 192.0.2.9 1 192.0.2.9 2\n"
                                                  "TO 4660 1 4000 10 10 30 3 1000 10 10\n"
                                                  "TF 4660 1 4000 10 10 30 3 1000\n"
                                                  "TS 4660 1 5 4000 0 0 5000\n"
                                                  "U 4660 1 5 1 192.0.2.9 1 192.0.2.9 2\n");
    // Stops here on failure, since later checks dereference lookup results that would be null
    // without these records.
    ASSERT_EQ(Manager::loadConf(path.c_str()), 10);

    // Loaded for 4660 are instance 1 with version 1.0, instance 2 with 2.0 and instance 3 with
    // 1.5. A wildcard drops its criterion; a given value must match exactly, so asking for 3 with
    // version 1.0 finds nothing although 1.5 is there.
    const struct
    {
        unsigned short instance;
        unsigned char major;
        unsigned int minor;
        std::vector<unsigned> instances;
    } queries[] = {
        {_INSTANCEID_ANY_, _VERSIONMAJOR_ANY_, _VERSIONMINOR_ANY_, {1, 2, 3}},
        {2, _VERSIONMAJOR_ANY_, _VERSIONMINOR_ANY_, {2}},
        {_INSTANCEID_ANY_, 1, _VERSIONMINOR_ANY_, {1, 3}},
        {_INSTANCEID_ANY_, _VERSIONMAJOR_ANY_, 0, {1, 2}},
        {3, 1, 5, {3}},
        {3, 1, 0, {}},
    };
    for (const auto& q : queries)
    {
        // Starts with one blank record, whose service id is 0, to show that getConfigs appends to
        // the vector. The results therefore begin at index 1.
        std::vector<std::shared_ptr<CServiceConfiguration>> found{std::make_shared<CServiceConfiguration>()};
        Manager::getConfigs(4660, q.instance, q.major, q.minor, found);
        std::vector<unsigned> instances;
        for (size_t i = 1; i < found.size(); ++i)
        {
            EXPECT_EQ(found[i]->mServiceID, 4660);
            instances.push_back(found[i]->mInstanceID);
        }
        EXPECT_EQ(found[0]->mServiceID, 0) << "appended, not cleared";
        EXPECT_EQ(instances, q.instances) << q.instance << " " << int(q.major) << " " << q.minor;
    }

    newLines({});
    EXPECT_EQ(Manager::getConfig(4660, 2)->mMajorVersion, 2);
    // The third argument selects the client table. Ports are stored in network order, so the
    // expected value has to go through htons.
    EXPECT_EQ(Manager::getConfig(4660, 1, 257)->mLocalTCPTuple.mPort, htons(1));
    EXPECT_EQ(Manager::getOfferServiceTimingConfig(4660, 1)->mTTL, 4000u);
    EXPECT_EQ(Manager::getFindServiceTimingConfig(4660, 1)->mTTL, 4000u);
    // The TS line ends after the acknowledge wait, so the renewal interval equals its TTL of 4000.
    EXPECT_EQ(Manager::getSubscribeTimingConfig(4660, 1, 5)->mRenewalInterval, 4000u);
    EXPECT_TRUE(newLines({"Could not"}).empty());

    // The second round must behave like the first: a miss is neither remembered nor turned into a
    // record, and it is logged again.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(Manager::getConfig(0x1234, 0xAB), nullptr);
        EXPECT_EQ(Manager::getConfig(4660, 1, 258), nullptr);
        // A timing lookup that misses returns the default object itself, so pointers are compared;
        // service and client lookups return null instead.
        EXPECT_EQ(Manager::getOfferServiceTimingConfig(4660, 2), Manager::mpDefaultOfferServiceTimingConfig.get());
        EXPECT_EQ(Manager::getFindServiceTimingConfig(4660, 2), Manager::mpDefaultFindServiceTimingConfig.get());
        EXPECT_EQ(Manager::getSubscribeTimingConfig(4660, 1, 6), Manager::mpDefaultSubscribeTimingConfig.get());
    }
    // Service and instance ids appear in hexadecimal, so 4660 reads 1234 and 0xAB reads ab. The
    // client id stays decimal: 258 would otherwise read 102.
    const std::vector<std::string> misses = {
        "Could not find configuration for serviceid = 1234, instanceid = ab",
        "Could not find  configuration for client of serviceid = 1234, instanceid = 1, clientid = 258",
        "Could not find Offer Service Timing configuration for serviceid = 1234, instanceid = 2",
        "Could not find Find Service Timing configuration for serviceid = 1234, instanceid = 2",
        "Could not find Subscribe Timing configuration of serviceid = 1234, instanceid = 1, eventgroupid6",
    };
    std::vector<std::string> twice = misses;
    twice.insert(twice.end(), misses.begin(), misses.end());
    EXPECT_EQ(newLines({"Could not"}), twice);
    // The ids after the lookups are printed in decimal again.
    logError() << "after " << 255 << CLogger::_ENDLOG;
    EXPECT_EQ(newLines({"after"}), std::vector<std::string>{"after 255"});

    EXPECT_EQ(Manager::getFixedSubscribes(4660, 1).size(), 1u);
    // Looks at the map without touching the key, because the two-argument call that follows
    // creates an empty group for an unknown service and instance, raising the count from 0 to 1.
    EXPECT_EQ(Manager::getFixedSubscribes().count(Manager::key(4660, 9)), 0u);
    EXPECT_TRUE(Manager::getFixedSubscribes(4660, 9).empty());
    EXPECT_EQ(Manager::getFixedSubscribes().count(Manager::key(4660, 9)), 1u);
    EXPECT_EQ(Manager::getFixedConfigs().size(), 0u);

    // A null string gives a null result and one log line per loader, not a crash.
    EXPECT_EQ(Manager::loadShortServiceConfig(nullptr), nullptr);
    EXPECT_EQ(Manager::loadClientConfig(nullptr), nullptr);
    EXPECT_EQ(
        newLines({"Invalid Configuration String"}),
        (std::vector<std::string>{"CServiceConfigurationManager::loadShortServiceConfig   Invalid Configuration String",
                                  "CServiceConfigurationManager::loadClientConfig  Invalid Configuration String"}));
}

} // namespace
