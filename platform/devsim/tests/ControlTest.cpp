// The control node and the host's stdin, driven from the test process while
// devsim-host serves.
#include <devsim/LogReader.hpp>
#include <devsim/TransactionLog.hpp>
#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <sys/wait.h>
#include <string>

namespace
{

using plat::test::World;

// Each test starts devsim-host as a child process in a fresh World and judges it from outside: by
// its answers, its log file and its exit status. The first sends commands through controlAsk and
// then over the host's stdin, and reads back the records they leave in the log. The second feeds
// the host board files it must refuse and checks the message and exit status. The name given to
// --board ties the parts together: controlAsk uses it to reach the host, and the log file is named
// after it.
TEST(DevsimControl, CommandsAnswerAndServingGoesOn)
{
    World world;
    world.writeFile("local", "board.txt", "# nothing but the control node\n\n");
    auto host = world.spawn("local", {"devsim-host", "--board", "b1", "--file", world.nodeDir("local") + "/board.txt"});
    ASSERT_TRUE(host->expect("ready"));
    struct Case
    {
        const char* command;
        const char* answer;
    } const cases[] = {
        {"mark first step", "ok\n"},
        {"clear", "ok\n"},
        {"bogus 1 2", "error unknown command 'bogus'\n"},
        {"fault busy /dev/none", "error no device '/dev/none'\n"},
        {"fault sparkle *", "error unknown fault kind 'sparkle'\n"},
        {"fault busy * nth=0", "error bad nth '0'\n"},
        {"fault busy * req=spi match=9F?? count=always", "ok\n"},
        {"power /dev/none off", "error no device '/dev/none'\n"},
        {"set /dev/none f 1", "error no device '/dev/none'\n"},
        {"status", "ok\n"},
        {" ", "error empty command\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(devsim::test::controlAsk("b1", c.command), c.answer) << c.command;
    // A read before any write gives the status.
    EXPECT_EQ(devsim::test::controlAsk("b1", ""), "ok\n");
    // The same commands on stdin.
    ASSERT_TRUE(host->writeLine("frobnicate"));
    std::string line;
    ASSERT_TRUE(host->readLine(line));
    // controlAsk returns the answer with its newline, while readLine hands over the line without
    // one, so the same kind of answer is compared in two forms.
    EXPECT_EQ(line, "error unknown command 'frobnicate'");
    ASSERT_TRUE(host->writeLine("mark from stdin"));
    ASSERT_TRUE(host->readLine(line));
    EXPECT_EQ(line, "ok");
    devsim::LogReader reader(world.nodeDir("local") + "/devsim/b1.log");
    auto records = reader.readAll();
    // The mark sent before "clear" is still expected here with sequence number 1, so clear neither
    // empties the log nor restarts the numbering. Refused commands and accepted fault rules add no
    // record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text(), "mark /dev/devsim/b1 first step");
    EXPECT_EQ(records[1].text(), "mark /dev/devsim/b1 from stdin");
    EXPECT_EQ(records[0].seq, 1u);
    EXPECT_EQ(records[1].seq, 2u);
    EXPECT_LE(records[0].ns, records[1].ns);
    host->kill(SIGTERM);
    int st = host->wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // Ended: the file holds its lines and nothing after them.
    std::ifstream in(world.nodeDir("local") + "/devsim/b1.log", std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(DevsimControl, BadBoardLineNamesItsLine)
{
    World world;
    struct Case
    {
        const char* text;
        // Line numbers count from 1 and include comments and blank lines: two empty lines before
        // the device line give board.txt:3.
        const char* message;
    } const cases[] = {
        {"# ok\nwidget 1\n", "board.txt:2: unknown directive 'widget'"},
        {"\n\ndevice nosuchtype /dev/x\n", "board.txt:3: unknown device type 'nosuchtype'"},
        {"device\n", "board.txt:1: usage: device TYPE PATH key=value..."},
    };
    int i = 0;
    for (auto& c : cases)
    {
        // Each case gets its own board name: b0, b1, b2.
        std::string name = "b" + std::to_string(i++);
        world.writeFile("local", "board.txt", "");
        std::string file = world.nodeDir("local") + "/board.txt";
        std::remove(file.c_str());
        world.writeFile("local", "board.txt", c.text);
        // stderr joined to the stdout the test reads.
        auto host =
            world.spawn("local", {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --board \"$2\" --file board.txt 2>&1",
                                  World::binary("devsim-host"), world.nodeDir("local"), name});
        // The shell has changed into the node directory, so the host is given the bare name
        // board.txt that the messages begin with. Because of exec the status waited for below is
        // the host's own.
        std::string line;
        ASSERT_TRUE(host->readLine(line)) << c.text;
        EXPECT_EQ(line, c.message);
        int st = host->wait();
        ASSERT_TRUE(WIFEXITED(st)) << c.text;
        EXPECT_EQ(WEXITSTATUS(st), 2) << c.text;
    }
}

} // namespace
