// The command line of diskguardctl, each case the program run as a process:
// the exit code and the exact texts on standard output and error.
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{

using plat::test::World;

// Expected only in cases with -v. The banner has no "Info: " prefix, unlike the exit line, and a
// monitor run with -v that reaches its end shows the banner but not the exit line.
const char* const kBanner = "diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4') started ...\n";
const char* const kHint = "Type 'use diskguardctl' for usage info\n";
const char* const kNormalExit = "Info: diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4'): normal exit\n";

// Streams the file buffer as a whole, because reading with >> into a string would drop blanks and
// line breaks. If the file can't be opened the result is empty and the two help cases fail.
std::string usage()
{
    std::ifstream in(DGC_TEST_DIR "/usage.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DiskGuardCommandLine : public ::testing::Test
{
protected:
    DiskGuardCommandLine() { world.enter(); }
    World world;
};

// Each case starts a new process, so no option state carries over from one row to the next.
TEST_F(DiskGuardCommandLine, ExitCodesAndTexts)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // The two lengths stand on either side of the name limit: 48 characters are accepted as a
    // role, 49 are refused as a role and as an interface name. The error quotes the input from the
    // point where parsing stopped, so a long role is quoted alone and a long interface name
    // together with its ":A".
    const std::string name49(49, 'N');
    const std::string name48(48, 'N');
    // Without a job option the run prints the hint and ends with 0, also when -v or -r is given. A
    // dash does not always start an option: "-s -v" lacks its argument, while "-m -5" takes -5 as
    // a duration and is done at once. For -b, 256 and -1 are range errors but "level" is an
    // invalid argument. An interface named twice in -r gets the same "unknown interface" error as
    // a name that does not exist.
    const Case cases[] = {
        {{}, 0, kHint, ""},
        {{"-v"}, 0, std::string(kBanner) + kHint + kNormalExit, ""},
        {{"-r", "DSYSEnvPeriphery:X"}, 0, kHint, ""},
        {{"-r", "DSYSEnvPeriphery:" + name48 + ",DSYSHDDSafeModeAdmin:Y"}, 0, kHint, ""},
        {{"-i", "-s", "on"}, 1, "", "Error: option 's': mutually exclusive options are set!\n"},
        {{"-i", "-m"}, 1, "", "Error: option 'i': mutually exclusive options are set!\n"},
        {{"-s"}, 1, "", "Error: option 's': requires an argument\n"},
        {{"-s", "-v"}, 1, "", "Error: option 's': requires an argument\n"},
        {{"-i", "x"}, 1, "", "Error: option 'i': no argument expected\n"},
        {{"-i", "-i"}, 1, "", "Error: option 'i': may be specified only once\n"},
        {{"-x"}, 1, "", "Error: Invalid option 'x'!\n"},
        {{"-s", "maybe"}, 1, "", "Error: 'maybe' argument is invalid!\n"},
        {{"-p", "onn"}, 1, "", "Error: 'onn' argument is invalid!\n"},
        {{"-b", "256"}, 1, "", "Error: APM Level range : [0 - 255]\n"},
        {{"-b", "-1"}, 1, "", "Error: APM Level range : [0 - 255]\n"},
        {{"-b", "level"}, 1, "", "Error: 'level' argument is invalid!\n"},
        {{"-m", "xyz"}, 1, "", "Error: 'xyz' argument is invalid!\n"},
        {{"-m", "Loop"}, 1, "", "Error: 'Loop' argument is invalid!\n"},
        {{"-r", "DSYSFoo:X", "-i"},
         1,
         "",
         "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error: unknown interface <DSYSFoo>!\n"},
        {{"-r", "DSYSEnvPeriphery:A,DSYSEnvPeriphery:B", "-i"},
         1,
         "",
         "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error: unknown interface <DSYSEnvPeriphery>!\n"},
        {{"-r", "DSYSEnvPeriphery", "-i"},
         1,
         "",
         "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error at <DSYSEnvPeriphery>\n"},
        {{"-r", "DSYSEnvPeriphery:A:B"}, 1, "", "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error at <:B>\n"},
        {{"-r", "DSYSEnvPeriphery:A,"}, 1, "", "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error at <>\n"},
        {{"-r", "DSYSEnvPeriphery:" + name49},
         1,
         "",
         "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error at <" + name49 + ">\n"},
        {{"-r", name49 + ":A"},
         1,
         "",
         "Error: FATAL ERROR[file=CLInput.cpp,line=N]: Parse error at <" + name49 + ":A>\n"},
        // One argument may hold several tokens.
        {{"-i -s on"}, 1, "", "Error: option 's': mutually exclusive options are set!\n"},
        {{"-m 0"}, 0, "PowerMonitor: Start (total_time=0[s], poll_delay=250[ms])\nPowerMonitor: Done\n", ""},
        {{"-r DSYSEnvPeriphery:A -v -m 0"},
         0,
         std::string(kBanner) + "PowerMonitor: Start (total_time=0[s], poll_delay=250[ms])\nPowerMonitor: Done\n",
         ""},
        {{"-m", "-5"}, 0, "PowerMonitor: Start (total_time=-5[s], poll_delay=250[ms])\nPowerMonitor: Done\n", ""},
        {{"-m", "0", "stray", "words"}, 1, "", "Error: Invalid input : Parse error at <stray words>\n"},
        {{"word"}, 1, "", "Error: Invalid input : Parse error at <word>\n"},
        {{"-mloop"}, 1, "", "Error: Invalid input : Parse error at <-mloop>\n"},
        {{"-h"}, 0, usage(), ""},
        {{"--help"}, 0, usage(), ""},
        {{"--help", "-i"}, 1, "", "Error: Invalid input : Parse error at <--help -i>\n"},
    };
    for (const Case& c : cases)
    {
        // The brackets show where arguments end: {"-i -s on"} appears as "[-i -s on]", but {"-i",
        // "-s", "on"} as "[-i][-s][on]".
        std::string shown;
        for (auto& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        toolstest::ToolRun const r = dgctest::runTool(world, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // Fatal errors carry a source line number, which the expected texts write as N; passing
        // the output through fixed() keeps them valid when CLInput.cpp changes. Standard output
        // has no such part and is compared as it is.
        EXPECT_EQ(dgctest::fixed(r.err), c.err);
    }
}

} // namespace
