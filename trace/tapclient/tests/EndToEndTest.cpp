// Traced processes against a stand-in trace device, all real processes.
#include "TestRecords.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sys/stat.h>
#include <thread>

using plat::test::Process;
using plat::test::World;
using tctest::Record;

namespace
{
// Each test drives real child processes and checks two outputs: the record file the device server
// writes for a node, and the slog. An app is controlled from two sides, by text lines sent to the
// process itself and by command bytes the server feeds to its node. Both paths are asynchronous,
// so the helpers either poll a file or use command 7 as a fence before a test counts records. A
// test that uses startApp() with a new node must call startServer() first, because startApp()
// reads the registration from the server.
class EndToEnd : public ::testing::Test
{
protected:
    World world;
    // Members are initialised in the order of declaration, so world has to stay above this line,
    // which already calls it.
    std::string out = world.dir() + "/records";
    std::unique_ptr<Process> server;

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test starts a server
        // without its output directory.
        ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
        world.enableSlog("local");
    }

    // Returns after the server has printed "ready", so that an app may be spawned right after it.
    // The default version lies above the 1.8.0 that the app requires; the registration test passes
    // 1.7.0 to be refused.
    void startServer(const std::string& version = "1.9.2")
    {
        server = world.spawn("local", {"tapclient_devserver", "-o", out, "-v", version});
        ASSERT_TRUE(server->expect("ready"));
    }

    // The whole file is parsed again on each call. Tests remember a size, cause something, and
    // then look from that index on, so they depend on the file growing at its end.
    std::vector<Record> records(const std::string& name = "app")
    {
        return tctest::parse(tctest::readFile(out + "/" + name + ".rec"));
    }

    // Waits until the node received at least n records.
    std::vector<Record> waitRecords(size_t n, const std::string& name = "app")
    {
        // 200 rounds of 20 ms give about four seconds. After that the shorter list is returned
        // without a failure, so callers assert the size themselves; that also catches surplus
        // records, since the wait is for "at least".
        for (int i = 0; i < 200; ++i)
        {
            std::vector<Record> r = records(name);
            if (r.size() >= n)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return records(name);
    }

    std::vector<Record> ofKind(const std::vector<Record>& all, uint8_t kind)
    {
        std::vector<Record> r;
        for (const Record& x : all)
            if (x.kind == kind)
                r.push_back(x);
        return r;
    }

    // The hex text is one byte of command code and four bytes of value, low byte first. The "fed"
    // answer comes from the server, so it does not prove that the app has executed the command;
    // use commandAndSync() where that matters.
    void command(const std::string& hex, const std::string& name = "app")
    {
        ASSERT_TRUE(server->writeLine("cmd " + name + " " + hex));
        ASSERT_TRUE(server->expect("fed " + name));
    }

    // Starts "app", makes it active and learns its scope indexes.
    std::unique_ptr<Process> startApp(std::vector<std::string> args = {}, bool newNode = true)
    {
        std::vector<std::string> argv = {"tapclient_app", "app"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto app = world.spawn("local", argv);
        if (newNode)
        {
            // The 7 is the length of the registered name: "mk:" (3), "app" (3) and the NUL (1).
            // With newNode false this line is not awaited, because the node is left over from an
            // earlier start against the same server.
            EXPECT_TRUE(server->expect("registered app 7"));
        }
        // After this the app is running, but still silent unless settings say otherwise. Tests
        // leave silent mode with command 4 and fetch the scope indexes with scopeIndexes().
        EXPECT_TRUE(app->expect("started", nullptr, 20000));
        return app;
    }

    // Commands without a reply are followed by one with a reply (7, the
    // callback count), so that the app has executed them when it arrives.
    void commandAndSync(const std::string& hex)
    {
        command(hex);
        settle();
    }

    // Sends command 7 and waits for its reply: every record of earlier
    // commands is in by then. Returns the number of records before it.
    size_t settle()
    {
        // Taken before command 7 goes out, so that the search below starts behind the replies to
        // earlier calls and cannot take one of them for the new reply.
        const size_t before = records().size();
        command("07 00 00 00 00");
        for (int i = 0; i < 250; ++i)
        {
            const std::vector<Record> all = records();
            for (size_t k = before; k < all.size(); ++k)
                if (all[k].kind == 20 && all[k].value == 5)
                    return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // ADD_FAILURE is used because ASSERT macros return without a value and so do not compile
        // in a function that returns one.
        ADD_FAILURE() << "no reply to command 7";
        return records().size();
    }

    // Sends command 2 and collects the scope list as a map from name to index. The reply has one
    // record of kind 20 with the number of scopes and one record of kind 24 for each scope.
    std::map<std::string, int> scopeIndexes()
    {
        const size_t before = records().size();
        command("02 00 00 00 00");
        std::map<std::string, int> idx;
        // Starts at a value the map cannot reach, so the loop goes on until the count record has
        // arrived. Starting at 0 would match the empty map and end the loop at once.
        uint32_t n = 0xFFFFFFFF;
        for (int i = 0; i < 250 && idx.size() != n; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::vector<Record> all = records();
            // Each round builds the map anew from the full snapshot, so a list that was half
            // written in the last round does no harm.
            idx.clear();
            for (size_t k = before; k < all.size(); ++k)
            {
                if (all[k].kind == 20 && all[k].value == 6)
                    n = all[k].u32(0);
                // Value 0 picks the entries of the list. A scope announced ahead of its message
                // has kind 24 too, but carries value 3.
                if (all[k].kind == 24 && all[k].value == 0)
                    idx[all[k].text(9)] = all[k].u16(4);
            }
        }
        // Fails on a timeout, and also if two scopes share a name, since the map would then hold
        // fewer entries than were announced.
        EXPECT_EQ(n, idx.size());
        return idx;
    }

    // Puts the value into the byte order of the commands. For a scope with index 7 and level 0x40,
    // hex32(3, 7 | 0x40 << 16) has the value 0x00400007 and gives "03 07 00 40 00": index in the
    // low two bytes, level in the third, and the fourth free for a count.
    static std::string hex32(uint8_t code, uint32_t value)
    {
        char b[32];
        snprintf(b, sizeof b, "%02x %02x %02x %02x %02x", code, value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff,
                 value >> 24);
        return b;
    }

    // Polls for about five seconds, as the entry is written by another process. The search covers
    // the log of the whole test, so a text that was already logged once matches again at once.
    bool slogHas(const std::string& text)
    {
        for (int i = 0; i < 250; ++i)
        {
            for (const auto& r : world.slog("local"))
                if (r.text.find(text) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};
} // namespace

TEST_F(EndToEnd, RegistrationKeepsTheGivenNameAndRefusesOldServers)
{
    startServer();
    {
        auto app = world.spawn("local", {"tapclient_app", "/usr/bin/app"});
        std::string line;
        ASSERT_TRUE(server->expect("version query"));
        // The channel registers the name as given: "mk:/usr/bin/app" and a NUL.
        ASSERT_TRUE(server->expect("registered ", &line));
        // "mk:" has 3 characters, the path 12 and the NUL 1, together 16. A name shortened to
        // "app" would have given 7.
        EXPECT_EQ("registered /usr/bin/app 16", line);
        ASSERT_TRUE(app->expect("started"));
    }
    // The old server is dropped before the new one is spawned. The assignment in startServer()
    // would do it in the other order, with two servers side by side for a moment.
    server.reset();
    startServer("1.7.0");
    auto old = world.spawn("local", {"tapclient_app", "app"});
    ASSERT_TRUE(old->expect("started"));
    EXPECT_TRUE(slogHas("Cannot use trace server: version is '1.7.0', app requires '1.8.0'."));
    ASSERT_TRUE(old->writeLine("status"));
    std::string status;
    ASSERT_TRUE(old->expect("status", &status));
    // The refused app keeps running and answers, which shows that a server that is too old leaves
    // the program itself unharmed.
    EXPECT_EQ("status connected=0 queued=0", status);
}

TEST_F(EndToEnd, ProcessInformationComesAfterTheIdentification)
{
    startServer();
    auto app = startApp({"--sid=abc123"});
    command("01 00 00 00 00");
    std::vector<Record> r = waitRecords(3);
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ((std::vector<uint8_t>{46, 23, 46}), tctest::kinds(r));
    const uint32_t pid = static_cast<uint32_t>(app->pid());
    // kind 46: pid, "abc123" and its NUL.
    EXPECT_EQ(11u, r[0].body.size());
    EXPECT_EQ(pid, r[0].u32(0));
    EXPECT_EQ("abc123", r[0].text(4));
    // 4 bytes of pid, 6 of text and the NUL make 11, and the length field of the record agrees
    // with the body that was read.
    EXPECT_EQ(11, r[0].shortLength);
    // kind 23: pid, u16 scope count (three of the library, two of the
    // program), u8 silent, the name as text(40, 0).
    EXPECT_EQ(11u, r[1].body.size());
    // 4 + 2 + 1 bytes precede the name, and "app" with its NUL adds 4, which again makes 11.
    EXPECT_EQ(pid, r[1].u32(0));
    EXPECT_EQ(5, r[1].u16(4));
    // Still silent, because no command 4 has been sent in this test.
    EXPECT_EQ(1, r[1].u8(6));
    // The length is given because a std::string made from a plain literal would end before the NUL
    // that is to be compared.
    EXPECT_EQ(std::string("app\0", 4), r[1].body.substr(7));
    // The serving thread carries its full name in the thread table.
    ASSERT_TRUE(app->writeLine("threadname"));
    std::string line;
    ASSERT_TRUE(app->expect("threadname", &line));
    // The name has 15 characters, the most that Linux keeps for a thread besides the NUL. One more
    // character would not fit into the thread table.
    EXPECT_EQ("threadname FWC_traceThread", line);
}

TEST_F(EndToEnd, LevelCommandsSwitchATraceAndCommand18AnnouncesAgain)
{
    startServer();
    auto app = startApp({"--sid=abc123"});
    commandAndSync("04 00 00 00 00"); // leave silent mode
    auto idx = scopeIndexes();
    ASSERT_TRUE(idx.count("app_one"));
    const uint32_t one = static_cast<uint32_t>(idx["app_one"]);
    // The sync is needed here: the message below travels by another path and could otherwise be
    // written before the level is set.
    commandAndSync(hex32(3, one | 0x40u << 16));
    size_t before = records().size();
    ASSERT_TRUE(app->writeLine("msg hello"));
    std::vector<Record> r = waitRecords(before + 1);
    // Exactly one record is expected. The scope went out with the list just fetched, so no
    // announcement comes before the message.
    ASSERT_EQ(before + 1, r.size());
    const Record& text = r.back();
    EXPECT_EQ(17, text.kind);
    EXPECT_EQ(0x40, text.value);
    // The text starts at offset 16, and "hello" with its NUL adds 6.
    EXPECT_EQ(22u, text.body.size());
    EXPECT_EQ(22, text.shortLength);
    EXPECT_EQ(static_cast<uint32_t>(app->pid()), text.u32(4));
    EXPECT_EQ(0, text.u16(12));
    EXPECT_EQ(one, text.u16(14));
    EXPECT_EQ(std::string("hello\0", 6), text.body.substr(16));

    before = records().size();
    commandAndSync("12 00 00 00 00"); // 18: forget what was sent
    ASSERT_TRUE(app->writeLine("msg again"));
    // The identification precedes the next record (the sync reply), the
    // scope's announcement precedes its next message.
    r = waitRecords(before + 4);
    ASSERT_EQ(before + 4, r.size()) << ::testing::PrintToString(tctest::kinds(r));
    // The slice starts at before, so the four kinds are the identification, the reply to command
    // 7, the announcement of the scope and the message.
    EXPECT_EQ((std::vector<uint8_t>{46, 20, 24, 17}), tctest::kinds(std::vector<Record>(r.begin() + before, r.end())));
    const Record& scope = r[before + 2];
    EXPECT_EQ(24, scope.kind);
    EXPECT_EQ(3, scope.value);
    // pid, u16 index, aux, media, level, "app_one" NUL
    EXPECT_EQ(std::string("\x00\x01\x40", 3), scope.body.substr(6, 3));
    EXPECT_EQ(one, scope.u16(4));
    EXPECT_EQ("app_one", scope.text(9));
    // pid 4, index 2, three single bytes and "app_one" with its NUL 8, together 17.
    EXPECT_EQ(17u, scope.body.size());

    // Range command 11: first index one, count 2, level 0x02 -> app_one and app_two.
    ASSERT_TRUE(idx.count("app_two"));
    // The range commands count upwards from the first index, so app_two has to follow app_one
    // directly for a count of 2 to reach both.
    ASSERT_EQ(one + 1, static_cast<uint32_t>(idx["app_two"]));
    // The top byte holds the count. Command 11 sets level 2 on both scopes, 15 sets media 5 on
    // both, and 14 then sets media 9 on app_one alone. Syncing after the last of them is enough
    // for all three.
    command(hex32(11, one | 0x02u << 16 | 2u << 24));
    command(hex32(15, one | 0x05u << 16 | 2u << 24));
    commandAndSync(hex32(14, one | 0x09u << 16));
    ASSERT_TRUE(app->writeLine("levels"));
    std::string levels;
    ASSERT_TRUE(app->expect("levels", &levels));
    // Three bytes per scope, as level, media and auxiliary: app_one has 02 09 00, app_two has 02
    // 05 00.
    EXPECT_EQ("levels 02 09 00 02 05 00", levels);
}

TEST_F(EndToEnd, ListsAndCallbacksAreAnswered)
{
    startServer();
    auto app = startApp();
    // The app was started without --sid, so no identification precedes the reply and it is the
    // first record of the file.
    command("07 00 00 00 00");
    std::vector<Record> r = waitRecords(1);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(20, r[0].kind);
    EXPECT_EQ(5, r[0].value);
    const uint32_t callbacks = r[0].u32(0);
    EXPECT_GE(callbacks, 5u);

    command("08 00 00 00 00");
    r = waitRecords(2);
    // The list: progress start, then per callback its declaration, parameters
    // and return values.
    for (int i = 0; i < 100 && ofKind(records(), 26).size() < callbacks; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = records();
    std::vector<Record> decl = ofKind(r, 26);
    ASSERT_EQ(callbacks, decl.size());
    EXPECT_EQ(255, decl.back().value);
    int sumIndex = -1;
    for (const Record& d : decl)
    {
        if (d.text(10) == "app_sum")
        {
            sumIndex = d.u16(4);
            EXPECT_EQ(2, d.u8(6)); // parameters
            EXPECT_EQ(2, d.u8(7)); // return values
            EXPECT_EQ("adds the rows of a and reports the text", d.text(50));
        }
        if (d.text(10) == "ZyDebug_dumpVectorRamWatch")
        {
            EXPECT_EQ("dump vetor ramwatch", d.text(50));
        }
    }
    ASSERT_GE(sumIndex, 0);
    std::vector<Record> params = ofKind(r, 27);
    // One parameter with the default text anywhere in the list is enough; the loop does not tie it
    // to a certain callback.
    bool sawDefault = false;
    for (const Record& p : params)
        sawDefault = sawDefault || p.text(6) == "Generated default parameter";
    EXPECT_TRUE(sawDefault);

    // Call app_sum: index, token 0x1234, argument 5, then text="hi" (row 0),
    // a=10 (row 0), a=20 (row 1).
    settle();
    size_t before = records().size();
    char call[256];
    // The value of command 9 is the number of bytes that follow: index, token and argument take 8,
    // the text row 8 and the two number rows 7 each, so 0x1e = 30. A row is one byte of parameter
    // number, two of row number and the data; text has a two-byte length in front that counts the
    // NUL, here 3. Changing an argument means changing these lengths too.
    snprintf(call, sizeof call,
             "09 1e 00 00 00 %02x %02x 34 12 05 00 00 00 "
             "01 00 00 03 00 68 69 00 00 00 00 0a 00 00 00 00 01 00 14 00 00 00",
             sumIndex & 0xff, sumIndex >> 8);
    command(call);
    r = waitRecords(before + 3);
    ASSERT_EQ(before + 3, r.size());
    // Return values first (sent from the callback), then the result.
    const Record& total = r[before];
    EXPECT_EQ(31, total.kind);
    EXPECT_EQ(0, total.value);
    // The bytes after the token are 0x23 = 35, the sum of the argument 5 and the rows 10 and 20.
    EXPECT_EQ(std::string("\x00\x00\x34\x12\x23\x00\x00\x00", 8), total.body);
    EXPECT_EQ(12, total.shortLength);
    const Record& echo = r[before + 1];
    EXPECT_EQ(31, echo.kind);
    EXPECT_EQ(1, echo.value);
    EXPECT_EQ(std::string("\x00\x00\x34\x12hi\0", 7), echo.body);
    const Record& result = r[before + 2];
    EXPECT_EQ(30, result.kind);
    EXPECT_EQ(16u, result.body.size());
    EXPECT_EQ(static_cast<uint32_t>(sumIndex), result.u32(4));
    EXPECT_EQ(0x1234, result.u16(8));
    EXPECT_EQ(35u, result.u32(12));

    // An index equal to the count is ignored without a reply.
    before = records().size();
    snprintf(call, sizeof call, "09 08 00 00 00 %02x %02x 01 00 00 00 00 00", callbacks & 0xff, callbacks >> 8);
    command(call);
    // That nothing was answered can be shown only by a later reply arriving first. The exact count
    // below would be exceeded if the bad index had produced a record.
    command("10 00 00 00 00"); // 16: the output list comes next
    r = waitRecords(before + 1);
    ASSERT_EQ(before + 1, r.size());
    const Record& outputs = r.back();
    EXPECT_EQ(45, outputs.kind);
    // The length is needed because of the NULs inside: 14 + 14 + 6 + 9 = 43. The literal is split
    // after \x08 because the C of "Console" is a hex digit and would be read as part of the
    // escape.
    EXPECT_EQ(std::string("\x01Trace Client\0\x02Kernel Trace\0\x04Slog\0\x08"
                          "Console\0",
                          43),
              outputs.body.substr(4));

    command("63 00 00 00 00");
    EXPECT_TRUE(slogHas("Unknown trace command=99, value=0"));
}

TEST_F(EndToEnd, StoredSettingsSurviveARestart)
{
    startServer();
    const std::string root = world.dir() + "/persist";
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    unsigned scopes = 0;
    {
        auto app = startApp({"--bp=" + root});
        command("04 00 00 00 00");
        auto idx = scopeIndexes();
        scopes = static_cast<unsigned>(idx.size());
        // Each scope gets one changed setting, a level here and media below, so that after the
        // restart both the stored and the untouched values can be told apart.
        command(hex32(3, static_cast<uint32_t>(idx["app_one"]) | 0x42u << 16));
        commandAndSync(hex32(14, static_cast<uint32_t>(idx["app_two"]) | 0x05u << 16));
        command("0d 01 00 00 00"); // store
        std::vector<Record> r;
        for (int i = 0; i < 100 && ofKind(r, 38).empty(); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = records();
        }
        ASSERT_EQ(1u, ofKind(r, 38).size());
        EXPECT_EQ(256, ofKind(r, 38)[0].u16(8));
        ASSERT_TRUE(app->writeLine("quit"));
        ASSERT_TRUE(app->expect("bye"));
        // Gone before the second start, not killed on its way out.
        EXPECT_EQ(0, app->wait(20000));
    }
    const std::string stored = tctest::readFile(root + "/persistTraceapp.bin");
    // One byte for silent mode, then three per scope; five scopes give 16 bytes.
    ASSERT_EQ(3 * scopes + 1, stored.size());
    EXPECT_EQ(0, stored[0]); // active
    // The node exists now: the second start opens it without registering.
    auto app = startApp({"--bp=" + root}, false);
    ASSERT_TRUE(app->writeLine("levels"));
    std::string levels;
    ASSERT_TRUE(app->expect("levels", &levels));
    // app_one comes back with level 42 and its former media 01, app_two with level 00 and media
    // 05.
    EXPECT_EQ("levels 42 01 00 00 05 00", levels);
    // Delete: the file goes and log code 258 is sent.
    command("0d 00 00 00 00");
    for (int i = 0; i < 100 && access((root + "/persistTraceapp.bin").c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(0, access((root + "/persistTraceapp.bin").c_str(), F_OK));
}

TEST_F(EndToEnd, CachedRecordsGoOutOnceTheServerAppears)
{
    const std::string settings = world.dir() + "/app.tp";
    {
        FILE* f = fopen(settings.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("ZyTracePersistence 1.1.0\napp_one 40 01\n", f);
        fclose(f);
    }
    // Spawned directly, as startApp() would read from a server that does not exist yet. The level
    // comes from the settings file, since nobody can send a command either.
    auto app = world.spawn("local", {"tapclient_app", "app", "--trccachesize=10", "--tp=" + settings});
    ASSERT_TRUE(app->expect("started"));
    ASSERT_TRUE(app->writeLine("msg early"));
    ASSERT_TRUE(app->writeLine("status"));
    std::string status;
    ASSERT_TRUE(app->expect("status", &status));
    // The missing identification is noted once; the scope and the message wait.
    EXPECT_EQ("status connected=0 queued=2", status);
    EXPECT_TRUE(slogHas("[app] sha-1 identification for SID has not been initialized"));
    startServer();
    ASSERT_TRUE(server->expect("registered app 7", nullptr, 5000));
    std::vector<Record> r = waitRecords(2);
    ASSERT_EQ(2u, r.size());
    // The cache keeps the order: the announcement of the scope must reach the reader before the
    // message that refers to it.
    EXPECT_EQ((std::vector<uint8_t>{24, 17}), tctest::kinds(r));
    EXPECT_EQ("early", r[1].text(16));
}

// A failed write ends the connection; the trace thread connects again and,
// once writes pass, reports the record that was lost.
TEST_F(EndToEnd, AFailedWriteEndsTheConnectionAndTheLossIsReported)
{
    startServer();
    auto app = startApp({"--sid=x"});
    command("04 00 00 00 00");
    auto idx = scopeIndexes();
    commandAndSync(hex32(3, static_cast<uint32_t>(idx["app_one"]) | 0x40u << 16));
    ASSERT_TRUE(server->writeLine("fail app"));
    ASSERT_TRUE(server->expect("failing app"));
    const size_t before = records().size();
    ASSERT_TRUE(app->writeLine("msg lost"));
    EXPECT_TRUE(slogHas("Error during write(), closing trace device"));
    // Connected again, the report fails as well and its count waits.
    bool reportFailed = false;
    // The text has to be counted, because slogHas() would be satisfied by the first failure. The
    // first comes from the message, the second from the report after the new connection.
    for (int i = 0; i < 500 && !reportFailed; ++i)
    {
        int failures = 0;
        for (const auto& rec : world.slog("local"))
            failures += rec.text.find("Error during write(), closing trace device") != std::string::npos ? 1 : 0;
        reportFailed = failures >= 2;
        if (!reportFailed)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reportFailed) << "the trace thread never connected again";
    // Healed only after the report has failed once, so the record found below proves that the
    // count of lost messages outlives a failed report.
    ASSERT_TRUE(server->writeLine("heal app"));
    ASSERT_TRUE(server->expect("healed app"));
    std::vector<Record> lossRecords;
    for (int i = 0; i < 500 && lossRecords.empty(); ++i)
    {
        const std::vector<Record> all = records();
        for (size_t k = before; k < all.size(); ++k)
            if (all[k].kind == 17 && all[k].value == 0x20)
                lossRecords.push_back(all[k]);
        if (lossRecords.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(1u, lossRecords.size()) << "the loss was never reported";
    EXPECT_EQ(static_cast<uint32_t>(app->pid()), lossRecords[0].u32(4));
    // The count is still 1: the failed report is not itself counted as a lost message.
    EXPECT_EQ("1 trace messages lost!", lossRecords[0].text(16));
    ASSERT_TRUE(app->writeLine("msg after"));
    const std::vector<Record> r = waitRecords(records().size() + 2);
    EXPECT_EQ("after", r.back().text(16));
}
