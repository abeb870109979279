// -m and -b against the hard-disk model: the pass-through records and the
// APM record as the model received them, the power-mode decoding, the
// failures, and the monitor while the drive comes, changes and goes.
#include "TestSupport.hpp"

#include <devsim/test/Host.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>

namespace
{

using plat::test::World;

// Padded by the model to the field widths: the tool trims them.
const char* const kDisk = "model DISK MODEL 40\nserial SN-0042\nfirmware FW1.2\ncapacity 4096\n";

// The model is not started with the fixture but by serve(), so a test can first run the tool while
// the drive's device does not exist.
class DiskGuardDrive : public ::testing::Test
{
protected:
    DiskGuardDrive()
    {
        world.enableSlog("local");
        world.enter();
    }
    bool serve()
    {
        std::string const file = world.dir() + "/test.disk";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the model process starts and reads it.
        std::ofstream(file) << kDisk;
        // The node and program names must be the ones logged() uses to find the model's log.
        host.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        return host->ready();
    }
    // The model's reply is "ok" when it took the command; tests assert on it, since a refused
    // command would let the following run pass or fail for the wrong reason.
    std::string cmd(const std::string& line) { return host->command(line); }
    ::testing::AssertionResult logged(const std::vector<std::string>& lines)
    {
        // The lines have to appear in the given order, so this also checks the sequence of
        // requests, not just their presence.
        return devsim::test::logHasInOrder(devsim::test::logPath(world, "local", "hdd-model"), lines);
    }
    // Builds the full output of -m without an argument. The default of 128 is the level the model
    // reports as long as no -b run has changed it.
    std::string snapshot(const std::string& mode, unsigned apm = 128)
    {
        return "PowerMonitor: Drive info snapshot (add 'loop' option argument for monitoring):\n"
               "PowerMonitor:    model      <DISK MODEL 40>\n"
               "PowerMonitor:    s/n        <SN-0042>\n"
               "PowerMonitor:    fw         <FW1.2>\n"
               "PowerMonitor:    power mode <" +
               mode + ">\nPowerMonitor:    apm level  <" + std::to_string(apm) + ">\n";
    }

    World world;
    // Declared after world and therefore destroyed before it: the model process goes while its
    // world still exists.
    std::unique_ptr<devsim::test::HostProcess> host;
};

// The records as the model got them: flags, the request word at 16, the
// sense and command block lengths, the sense and data offsets, the data
// length and the command block.
const char* const kIdentifyRecord = "pt-record /dev/hd0 record="
                                    "40000000"
                                    "00000000"
                                    "00000000"
                                    "00000000" // flags, status
                                    "00000000"
                                    "16100000"
                                    "34000000"
                                    "4A000000" // request, lengths, offsets
                                    "00020000" // data length
                                    "8508000000000000000000000000EC00";
// Here no data is transferred, so the data offset and the data length are zero, whereas the record
// above has both. The sense offset is the same in both: nine words of 4 bytes and the 16-byte
// command block make 52, or 0x34. With the sense length of 0x16 the data of the first record then
// starts at 0x4A.
const char* const kCheckPowerRecord = "pt-record /dev/hd0 record="
                                      "C0000000"
                                      "00000000"
                                      "00000000"
                                      "00000000"
                                      "03000000"
                                      "16100000"
                                      "34000000"
                                      "00000000"
                                      "00000000"
                                      "8507200000000000110000000000E500";

// The drive is put into idle first, because a mode other than the active one it starts in shows
// that the printed mode was really read.
TEST_F(DiskGuardDrive, SnapshotSendsTheRecordsAndPrintsTheDrive)
{
    ASSERT_TRUE(serve());
    ASSERT_EQ(cmd("power-mode idle"), "ok");
    toolstest::ToolRun const r = dgctest::runTool(world, {"-m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, snapshot("IDLE.ACTIVE IDLE"));
    EXPECT_EQ(r.err, "");
    // Identification comes before the power mode; the fault with nth=2 in the failure test relies
    // on this order.
    EXPECT_TRUE(logged({kIdentifyRecord, kCheckPowerRecord}));
}

// The sector count gives the main state and the LBA low value the part behind the dot. 0x00 is
// standby; 0xFF is idle when LBA low is 0x80 or 0x00 and active otherwise; 0x80 is unknown. An LBA
// low value such as 0x42 adds no second part. The lowest status bit overrides both: 0x51 gives
// ERROR with registers that mean active or standby under 0x50.
TEST_F(DiskGuardDrive, PowerModeFromTheRegisters)
{
    ASSERT_TRUE(serve());
    struct Case
    {
        const char* registers; // sector count, LBA low, status
        const char* mode;
    } const cases[] = {
        {"0xFF 0x80 0x50", "IDLE.ACTIVE IDLE"},
        {"0xFF 0x00 0x50", "IDLE.LOW POWER IDLE"},
        {"0xFF 0xFF 0x50", "ACTIVE.ACTIVE"},
        {"0xFF 0x42 0x50", "ACTIVE"},
        {"0x00 0x00 0x50", "STANDBY.LOW POWER IDLE"},
        {"0x80 0x42 0x50", "UNKNOWN"},
        {"0x80 0x80 0x50", "UNKNOWN.ACTIVE IDLE"},
        {"0xFF 0xFF 0x51", "ERROR"},
        {"0x00 0x00 0x51", "ERROR"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.registers);
        ASSERT_EQ(cmd(std::string("power-registers ") + c.registers), "ok");
        toolstest::ToolRun const r = dgctest::runTool(world, {"-m"});
        // A mode of ERROR or UNKNOWN is still a successful snapshot, so the exit code stays 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, snapshot(c.mode));
    }
}

// Takes both ends of the range and the C number prefixes: 0x20 arrives as 32 and 017, read as
// octal, as 15.
TEST_F(DiskGuardDrive, ApmLevelReachesTheModelUnchanged)
{
    ASSERT_TRUE(serve());
    for (const char* level : {"0", "255", "0x20", "017"})
    {
        SCOPED_TRACE(level);
        toolstest::ToolRun const r = dgctest::runTool(world, {"-b", level});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
    // Checked once after the loop, so that the four values must have arrived in the order of the
    // runs.
    EXPECT_TRUE(logged({"eide /dev/hd0 selector=0 value=0", "eide /dev/hd0 selector=0 value=255",
                        "eide /dev/hd0 selector=0 value=32", "eide /dev/hd0 selector=0 value=15"}));
    // Reads the level back through the tool: the last value written, 15, has replaced the default
    // of 128.
    toolstest::ToolRun const r = dgctest::runTool(world, {"-m"});
    EXPECT_EQ(r.out, snapshot("ACTIVE.ACTIVE", 15));
}

// The rows depend on their order. The two without a model command must come first, since the model
// keeps running once it is served and the open would then succeed. Each fault must be used up by
// its own run: a failure left over from the "cam-status" row would stop the next run at the
// identification, before it gets to the power mode.
TEST_F(DiskGuardDrive, FailuresEndWith1)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* model; // a command to the model first, or null without the model
        const char* err;
    } const cases[] = {
        {{"-m"}, nullptr, "Error: PowerMonitor: '/dev/hd0' open failed with <2|No such file or directory>\n"},
        {{"-b", "5"}, nullptr, "Error: PowerMonitor: '/dev/hd0' open failed with <2|No such file or directory>\n"},
        {{"-m"},
         "cam-status 4",
         "Error: PowerMonitor: Failed to read identification sector with <5|Input/output error>\n"},
        {{"-m"},
         "fault busy /dev/hd0 req=cam nth=2",
         "Error: PowerMonitor: Failed to read power mode with <16|Device or resource busy>\n"},
        {{"-b", "7"},
         "fault nak /dev/hd0 req=eide",
         "Error: Failed to set APM level to '7' with <5|Input/output error>\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.err);
        if (c.model)
        {
            // Starts the model at the first row that needs it and keeps it for the later ones.
            if (!host)
            {
                ASSERT_TRUE(serve());
            }
            ASSERT_EQ(cmd(c.model), "ok");
        }
        toolstest::ToolRun const r = dgctest::runTool(world, c.args);
        EXPECT_EQ(r.status, 1);
        // A failed snapshot prints nothing on standard output, not even its heading, although in
        // the nth=2 row the identification had already been read.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// The monitor from before the drive is served: it comes, its APM level and
// power mode change, it goes and comes again. A duration of 2^30 s makes
// 2^32 passes, which a 32-bit count would take for none. SIGTERM is only
// logged; SIGINT ends the run with 2.
TEST_F(DiskGuardDrive, MonitorFollowsTheDrive)
{
    toolstest::ToolProcess tool(dgctest::runDir(world), dgctest::toolArgv({"-v", "-m", "1073741824"}));
    auto out = [&] { return dgctest::fixed(tool.out()); };
    // The drive is served only after the start line, so the first connection is an event the
    // monitor sees while it runs.
    ASSERT_TRUE(toolstest::waitForText(out, "Start (total_time=1073741824[s], poll_delay=250[ms])\n"));
    ASSERT_TRUE(serve());
    // The APM level is the last line of a dump. Waiting for it makes sure that the following
    // change is reported as an event and is not already part of the first dump.
    ASSERT_TRUE(toolstest::waitForText(out, "PowerMonitor:    apm level  <128>\n"));
    // A second process sets the level while the monitor runs; 0x40 is the 64 in the event.
    EXPECT_EQ(dgctest::runTool(world, {"-b", "0x40"}).status, 0);
    // Each change is awaited before the next one is made, otherwise one pass could meet several at
    // once and the event numbers below would not be fixed.
    ASSERT_TRUE(toolstest::waitForText(out, "APM Level [128 -> 64]\n"));
    ASSERT_EQ(cmd("power-mode standby"), "ok");
    ASSERT_TRUE(toolstest::waitForText(out, "power mode  [ACTIVE.ACTIVE -> STANDBY.LOW POWER IDLE]\n"));
    ASSERT_EQ(cmd("pin off"), "ok");
    ASSERT_TRUE(toolstest::waitForText(out, "Connection lost (/dev/hd0)\n"));
    ASSERT_EQ(cmd("pin on"), "ok");
    // The first dump has already printed this text, so the second occurrence is the one that shows
    // the drive is back.
    ASSERT_TRUE(toolstest::waitForText(out, "Got drive info, dump all:\n", 2));
    ASSERT_EQ(::kill(tool.pid(), SIGTERM), 0);
    ASSERT_TRUE(toolstest::waitForText([&] { return tool.err(); }, "ignore...\n"));
    EXPECT_TRUE(tool.running());
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    EXPECT_EQ(tool.wait(), 2);
    // The second dump shows what the power cycle does in the model: the mode is active again, but
    // the level stays at 64. The comparison covers the complete output, so an additional or
    // repeated event fails the test too.
    EXPECT_EQ(out(), "diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4') started ...\n"
                     "PowerMonitor: Start (total_time=1073741824[s], poll_delay=250[ms])\n"
                     "PowerMonitor:  [Event=001,+Ts] Connection established\n"
                     "PowerMonitor:  [Event=002,+Ts] Got drive info, dump all:\n"
                     "PowerMonitor:    model      <DISK MODEL 40>\n"
                     "PowerMonitor:    s/n        <SN-0042>\n"
                     "PowerMonitor:    fw         <FW1.2>\n"
                     "PowerMonitor:    power mode <ACTIVE.ACTIVE>\n"
                     "PowerMonitor:    apm level  <128>\n"
                     "PowerMonitor:  [Event=003,+Ts] APM Level [128 -> 64]\n"
                     "PowerMonitor:  [Event=004,+Ts] power mode  [ACTIVE.ACTIVE -> STANDBY.LOW POWER IDLE]\n"
                     "PowerMonitor:  [Event=005,+Ts] Connection lost (/dev/hd0)\n"
                     "PowerMonitor:  [Event=006,+Ts] Connection established\n"
                     "PowerMonitor:  [Event=007,+Ts] Got drive info, dump all:\n"
                     "PowerMonitor:    model      <DISK MODEL 40>\n"
                     "PowerMonitor:    s/n        <SN-0042>\n"
                     "PowerMonitor:    fw         <FW1.2>\n"
                     "PowerMonitor:    power mode <ACTIVE.ACTIVE>\n"
                     "PowerMonitor:    apm level  <64>\n"
                     "Info: diskguardctl version 1.0.2 (build 'DMBUILDID:DISKWARDD:4'): interrupted\n");
    EXPECT_EQ(tool.err(), "Warning: Got <Terminated>(15) signal, ignore...\n"
                          "Warning: Got <Interrupt>(2) signal, terminate...\n");
}

// The read failure of the first dump is an event with two blanks, that of
// a later comparison one with one blank; the monitor goes on.
TEST_F(DiskGuardDrive, MonitorIoErrors)
{
    ASSERT_TRUE(serve());
    // Set before the tool starts, so that the first dump is the read that fails.
    ASSERT_EQ(cmd("cam-status 4"), "ok");
    toolstest::ToolProcess tool(dgctest::runDir(world), dgctest::toolArgv({"-m", "loop"}));
    auto out = [&] { return dgctest::fixed(tool.out()); };
    // A complete dump shows that the monitor tried again and that the first failure is used up;
    // only then does the next one meet a comparison.
    ASSERT_TRUE(toolstest::waitForText(out, "apm level  <128>\n"));
    ASSERT_EQ(cmd("cam-status 4"), "ok");
    // The searched text begins at the bracket, which leaves out the blanks in which the two forms
    // differ, and the count of 2 passes over the first error.
    ASSERT_TRUE(toolstest::waitForText(out, "] I/O error\n", 2));
    // The following event names the old mode, so the monitor kept its values across the error and
    // did not start over with a new dump.
    ASSERT_EQ(cmd("power-mode idle"), "ok");
    ASSERT_TRUE(toolstest::waitForText(out, "power mode  ["));
    ASSERT_EQ(::kill(tool.pid(), SIGINT), 0);
    EXPECT_EQ(tool.wait(), 2);
    // Without -v there is neither a banner nor an "interrupted" line, although the run ends with
    // 2. The argument "loop" shows up as a total time of 16777215 s.
    EXPECT_EQ(out(), "PowerMonitor: Start (total_time=16777215[s], poll_delay=250[ms])\n"
                     "PowerMonitor:  [Event=001,+Ts] Connection established\n"
                     "PowerMonitor:  [Event=002,+Ts] I/O error\n"
                     "PowerMonitor:  [Event=003,+Ts] Got drive info, dump all:\n"
                     "PowerMonitor:    model      <DISK MODEL 40>\n"
                     "PowerMonitor:    s/n        <SN-0042>\n"
                     "PowerMonitor:    fw         <FW1.2>\n"
                     "PowerMonitor:    power mode <ACTIVE.ACTIVE>\n"
                     "PowerMonitor:    apm level  <128>\n"
                     "PowerMonitor: [Event=004,+Ts] I/O error\n"
                     "PowerMonitor:  [Event=005,+Ts] power mode  [ACTIVE.ACTIVE -> IDLE.ACTIVE IDLE]\n");
}

} // namespace
