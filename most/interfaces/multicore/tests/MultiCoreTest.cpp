// The multicore console client on real files under the world's file root.
// Each case starts from the library's state at a process's start.
#include <most_multicore/MultiCore.h>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

using plat::test::World;

namespace
{

// One decoded record of the output file. The length byte isn't kept, since data.size() gives it.
struct McRecord
{
    char console;
    std::string data;
};

class MultiCore : public ::testing::Test
{
protected:
    // The reset comes first, so each case can compare counters with absolute values such as 1u.
    // The output file is left out on purpose: a case that needs it calls createOutput().
    void SetUp() override
    {
        mi_reset();
        world.enter("local");
        dir = world.fsRoot("local") + MI_DEFAULT_ROOT;
        std::string const root = world.fsRoot("local");
        // Parents stand before children because mkdir makes one level at a time. Its result is
        // ignored, so a directory that already exists does no harm.
        for (std::string const& d : {root, root + "/zysystem", dir, dir + "/navi"})
            mkdir(d.c_str(), 0755);
    }
    void createOutput() { write("/navi/multi", ""); }
    void write(std::string const& name, std::string const& bytes)
    {
        // Appending lets a case feed an input file in steps, and lets createOutput() make an empty
        // file without truncating one. The temporary stream closes at the end of the statement, so
        // the bytes are in the file before the next call into the library.
        std::ofstream(dir + name, std::ios::binary | std::ios::app) << bytes;
    }
    // A missing file also reads as "", so comparing with "" shows that nothing was written, not
    // that the file exists.
    std::string read(std::string const& name)
    {
        std::ifstream in(dir + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The records of the output file: console byte, length byte, data.
    std::vector<McRecord> records()
    {
        std::string const bytes = read("/navi/multi");
        std::vector<McRecord> out;
        size_t i = 0;
        // Both header bytes must be present before they are read. For "A\x01x", n is 1, the data
        // starts at index 2 and i ends at 3, the file size.
        while (i + 2 <= bytes.size())
        {
            // Without the cast, a length byte above 127 could turn negative where char is signed,
            // and then into a huge size_t.
            size_t const n = static_cast<unsigned char>(bytes[i + 1]);
            EXPECT_LE(i + 2 + n, bytes.size()) << "a record runs past the file";
            out.push_back({bytes[i], bytes.substr(i + 2, n)});
            i += 2 + n;
        }
        // Catches a lone trailing byte as well as a last record whose length overshoots the end.
        EXPECT_EQ(i, bytes.size());
        return out;
    }
    // The texts of console '0'.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (McRecord const& r : records())
            if (r.console == '0')
                out.push_back(r.data);
        return out;
    }
    // Takes a buffer out of the pool and fills at most its full size. The result is null when the
    // pool is empty; otherwise the buffer stays busy until it is logged.
    static unsigned char* filled(char c, int n)
    {
        unsigned char* b = mi_getMulticoreBuffer();
        if (b != nullptr)
            for (int i = 0; i < n && i < MI_MULTICORE_BUFFER_SIZE; ++i)
                b[i] = static_cast<unsigned char>(c);
        return b;
    }
    static mi_statistics stats()
    {
        mi_statistics s;
        mi_getStatistics(&s);
        return s;
    }

    World world;
    std::string dir;
};

TEST_F(MultiCore, BufferPoolExhaustedGivesNullOrFlushesQueuedRecords)
{
    createOutput();
    // The interval is far longer than the case runs, so a logged record stays queued until
    // something forces it out.
    mi_setFlushInterval(5000);
    mi_flush();
    std::vector<unsigned char*> taken;
    for (int i = 0; i < MI_C_SUPPORT_MAX_BUFFERS; ++i)
    {
        taken.push_back(mi_getMulticoreBuffer());
        ASSERT_NE(nullptr, taken.back()) << i;
    }
    // Every buffer is taken but none is logged, so there is nothing a flush could free.
    EXPECT_EQ(nullptr, mi_getMulticoreBuffer());
    EXPECT_EQ(1u, stats().noBufferAvailable);
    EXPECT_EQ(1u, stats().noFreeBuffers);
    EXPECT_EQ(0u, stats().noFreeBuffersFlushes);

    taken[0][0] = 'x';
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, taken[0]));
    EXPECT_EQ("", read("/navi/multi")); // queued, within the interval
    EXPECT_EQ(taken[0], mi_getMulticoreBuffer()) << "the flush frees the queued buffer";
    EXPECT_EQ(1u, stats().noBufferAvailable);
    EXPECT_EQ(1u, stats().noFreeBuffersFlushes);
    EXPECT_EQ(std::string("A\x01x", 3), read("/navi/multi"));

    // A pointer that is no busy pool buffer is refused.
    unsigned char other[4];
    EXPECT_EQ(0, mi_multicoreLogBuffer('A', 1, other));
    // Length 0 is accepted and releases the buffer without a record, which is why the same pointer
    // is refused on the next call.
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 0, taken[1]));
    EXPECT_EQ(0, mi_multicoreLogBuffer('A', 1, taken[1])) << "freed, no longer handed out";
}

TEST_F(MultiCore, ConsoleAndLengthAreMended)
{
    createOutput();
    mi_setFlushInterval(5000);
    mi_flush();
    EXPECT_EQ(0, mi_consoleValid('D'));
    EXPECT_EQ(1, mi_consoleValid('B'));
    EXPECT_EQ(102, mi_getBufferSize());

    ASSERT_EQ(1, mi_multicoreLogBuffer('D', 2, filled('d', 2)));
    unsigned char* zero = filled('0', 1);
    ASSERT_EQ(1, mi_multicoreLogBuffer('B', 0, zero));
    EXPECT_EQ(zero, mi_getMulticoreBuffer()) << "length 0 frees the buffer at once";
    // 103 is one more than the buffer size of 102, so the record is cut to 102 bytes.
    ASSERT_EQ(1, mi_multicoreLogBuffer('B', 103, filled('b', 102)));
    mi_flush();

    std::vector<McRecord> r = records();
    // Three calls were accepted but only two records exist, as the one of length 0 leaves none.
    // The invalid console 'D' comes out as 'z'.
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ('z', r[0].console);
    EXPECT_EQ("dd", r[0].data);
    EXPECT_EQ('B', r[1].console);
    EXPECT_EQ(std::string(102, 'b'), r[1].data);
}

TEST_F(MultiCore, RecordsWithinTheIntervalLeaveInOneBatch)
{
    createOutput();
    mi_setFlushInterval(5000);
    mi_flush();
    unsigned long const writes = stats().blockBuffer_WriteCount;
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('1', 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('2', 1)));
    EXPECT_EQ("", read("/navi/multi"));
    mi_flush();
    // The literal is split because a hex escape swallows every hex digit after it: "\x011A" would
    // be read as one escape. The explicit size is two records of three bytes.
    EXPECT_EQ(std::string("A\x01"
                          "1A\x01"
                          "2",
                          6),
              read("/navi/multi"));
    EXPECT_EQ(writes + 1, stats().blockBuffer_WriteCount);

    // The next record after the interval writes itself and what waits.
    mi_setFlushInterval(200);
    // Nothing is queued here, and the final count of writes + 2 shows that this flush adds no
    // write.
    mi_flush();
    auto const start = std::chrono::steady_clock::now();
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('3', 1)));
    // Waits at least 250 ms, past the interval of 200, so that record '4' is the one that triggers
    // the write and takes '3' along.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('4', 1)));
    EXPECT_EQ(std::string("A\x01"
                          "1A\x01"
                          "2A\x01"
                          "3A\x01"
                          "4",
                          12),
              read("/navi/multi"));
    EXPECT_EQ(writes + 2, stats().blockBuffer_WriteCount);
}

TEST_F(MultiCore, MissingOutputFileDropsTheBatch)
{
    // The output file doesn't exist yet. The batch is discarded rather than kept for later, so
    // only 'b' appears once the file is there.
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('a', 1)));
    mi_flush();
    EXPECT_EQ(1u, stats().blockBuffer_WriteIgnoredCount);
    EXPECT_EQ(1u, stats().blockBuffer_openErrors);

    createOutput();
    ASSERT_EQ(1, mi_multicoreLogBuffer('A', 1, filled('b', 1)));
    mi_flush();
    EXPECT_EQ(std::string("A\x01"
                          "b",
                          3),
              read("/navi/multi"));
    EXPECT_EQ(1u, stats().blockBuffer_WriteIgnoredCount);
}

TEST_F(MultiCore, DebugLevelFileTakesBinaryLevelsOnly)
{
    // This is the character '2', value 50, not the level 2, so the default level stays 0.
    write("/navi/dbglvl", "2");
    EXPECT_EQ('2', mi_pollConsole('B', 1000)) << "opens the file and answers the byte read";
    EXPECT_EQ(0, mi_getDefaultDebugLevel());
    // Appended behind the first byte, so the file now holds two bytes and the second poll acts on
    // the new one alone.
    write("/navi/dbglvl", std::string("\x02", 1));
    EXPECT_EQ(1, mi_pollConsole('B', 300));
    EXPECT_EQ(2, mi_getDefaultDebugLevel());
}

TEST_F(MultiCore, CommandsFromTheConsoleInput)
{
    createOutput();
    write("/navi/dbglvl", std::string("\x02", 1));
    ASSERT_EQ(2, mi_pollConsole('B', 1000));
    // All six lines are written at once and handled by a single poll.
    write("/navi/B", "help setdbglvl\nhelp setdbglvl more\nsetdbglvl B,2\nsetdbglvl B,7\nshowdbglvl\nnope\n");
    EXPECT_EQ(1, mi_pollConsole('B', 300));

    // No flush is called before this read, so the case relies on the replies having reached the
    // file when the poll returns.
    std::vector<std::string> const t = texts();
    std::vector<std::string> const all = {
        "acline cmd 'help' : help for specified, or all acline commands\n",
        "acline cmd 'setdbglvl' : set console specific debug level\n",
        "acline cmd 'showdbglvl' : print console specific debug levels\n",
        "acline cmd 'Cout-stats' : print console statistics\n",
        "acline cmd 'Config' : Multicore API configuration\n",
        "acline cmd 'Cin-files' : print consoles open for input\n",
        "acline cmd 'flush' : flush output buffers\n",
        "acline cmd 'input' : read input from console file \n",
        "acline cmd 'print-test' : print test for buffers\n",
        "acline cmd 'check-locks' : dump the checkLocks table\n",
    };
    std::vector<std::string> expected = all;
    // Each command's own output comes first, then a line echoing the command with its result text,
    // which is empty unless the command is unknown.
    expected.push_back("~BSS: acline 'help setdbglvl' -> ''\n");
    expected.push_back("acline cmd 'setdbglvl' : set console specific debug level\n");
    expected.push_back("~BSS: acline 'help setdbglvl more' -> ''\n");
    expected.push_back("setDbgLvl: B ok actual dbglvl 2\n");
    expected.push_back("~BSS: acline 'setdbglvl B,2' -> ''\n");
    // Level 7 is refused and the level set before, 2, stays in force.
    expected.push_back("setDbgLvl: B failed actual dbglvl 2\n");
    expected.push_back("~BSS: acline 'setdbglvl B,7' -> ''\n");
    expected.push_back("Console B (66) : set to 2\n");
    expected.push_back("~BSS: acline 'showdbglvl' -> ''\n");
    expected.push_back("~BSS: acline 'nope' -> 'ERROR : No acline command found'\n");
    EXPECT_EQ(expected, t);
    EXPECT_EQ(2, mi_getDebugLevel('B'));

    // The unknown command is reported on console 'f'.
    bool unknown = false;
    // texts() keeps console '0' only, so this record has to be looked up among all of them.
    for (McRecord const& r : records())
        unknown = unknown || (r.console == 'f' && r.data == "unknown acline cmd 'nope'\n");
    EXPECT_TRUE(unknown);
}

TEST_F(MultiCore, PrintfPrefixesAndLostText)
{
    createOutput();
    mi_setDefaultDebugLevel(1);
    // Level 2 is above the default of 1, so the text is dropped, yet the call still answers 1.
    EXPECT_EQ(1, mi_printf('A', 2, "hidden %d", 1));
    mi_setProcessName("a-long-process-name");
    mi_setConsoleFlags('A', 2);
    EXPECT_EQ(1, mi_printf('A', 1, "shown %d", 2));
    // 120 characters don't fit a buffer of 102 bytes. The call answers 1 all the same, and the
    // loss shows only in the record and the counter.
    EXPECT_EQ(1, mi_printf('A', 1, "%s", std::string(120, 'y').c_str()));
    mi_flush();
    std::vector<McRecord> r = records();
    ASSERT_EQ(2u, r.size());
    // The prefix is the last nine characters of the process name, and a newline is added to the
    // text.
    EXPECT_EQ("cess-name shown 2\n", r[0].data);
    // The record carries the unexpanded format string in place of the text that didn't fit.
    EXPECT_EQ("cess-name DATA LOST         %s\n", r[1].data);
    EXPECT_EQ(1u, stats().lostPrintfErrorCount);
}

} // namespace
