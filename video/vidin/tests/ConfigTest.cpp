/*
 * Feeds small configuration texts to readConfigFile and checks the return code, the log message
 * and the fields left in g_vidinConfig. A table covers limits, key order, comments and wrong
 * values, one text per row. Two further tests look at the parsed values and defaults port by port,
 * and at a missing file, a null path and a key without a value. The record is global, so the table
 * restores the defaults before it reads each text.
 */
#include "VidinFixture.hpp"

#include <cstring>

namespace
{
using vidintest::VidinTest;

struct Case
{
    const char* name;
    const char* text;
    int result;
    const char* message; // in the log, or nullptr
};

// Limits are tested in pairs, the last accepted value beside the first refused one, such as
// vcapDelay 16 and 17. Port indexes start at 0, so with numberVPs=2 an index of 2 is already out
// of range. Several accepted rows hide numberVPs=9 behind a comment sign, CR or Ctrl-Z: that value
// is refused when read, so a result of 0 proves the text was skipped.
const Case kCases[] = {
    {"three lines",
     "numberVPs=2\nVPidx=0,VPType=VCAP,VPVcapIdx=1,width=720,height=576\nVPidx=1,VPType=DISP,VPDispIdx=0\n", 0,
     nullptr},
    {"width before VPidx", "numberVPs=2\nwidth=720\n", -1, "VPidx must be set first"},
    {"width before VPType", "numberVPs=2\nVPidx=0,width=720\n", -1, "Invalid parameter: width for VP 0"},
    {"numberInputs 10", "numberVPs=1\nVPidx=0,VPType=VCAP,numberInputs=10\n", 0, nullptr},
    {"numberInputs 11", "numberVPs=1\nVPidx=0,VPType=VCAP,numberInputs=11\n", -1,
     "Invalid number of inputs (max. 11) for VP 0"},
    {"vcapDelay 16", "numberVPs=1\nVPidx=0,VPType=VCAP,vcapDelay=16\n", 0, nullptr},
    {"vcapDelay 17", "numberVPs=1\nVPidx=0,VPType=VCAP,vcapDelay=17\n", -1, "vcapDelay too large"},
    {"VPidx 2 of 2", "numberVPs=2\nVPidx=2\n", -1, "Invalid value for VPidx 2"},
    {"VPidx without numberVPs", "VPidx=0\n", -1, "Invalid value for VPidx 0"},
    {"numberVPs 9", "numberVPs=9\n", -1, "Invalid value for number videoprocessors 9"},
    {"lower-case kind", "numberVPs=1\nVPidx=0,VPType=vcap,width=640\n", 0, nullptr},
    {"bad kind", "numberVPs=1\nVPidx=0,VPType=CAMERA\n", -1, "Invalid video processor type CAMERA"},
    {"key without value", "numberVPs=1\nVPidx=0,VPType=VCAP,width,height=200\n", 0, nullptr},
    {"comment after options", "numberVPs=1 # numberVPs=9\nVPidx=0,VPType=VCAP#,width=1\n", 0, nullptr},
    {"CR and Ctrl-Z lines", "numberVPs=1\n\rnumberVPs=9\n\x1AnumberVPs=9\n  \t# x\n", 0, nullptr},
    {"unknown key", "numberVPs=1\ncolour=3\n", -1, "Unknown option colour=3"},
    {"key of another kind", "numberVPs=1\nVPidx=0,VPType=DISP,pulseCode=3\n", -1,
     "Invalid parameter: pulseCode for VP 0"},
    {"vcapDelay of a display", "numberVPs=1\nVPidx=0,VPType=DISP,vcapDelay=3\n", -1,
     "Invalid parameter: delay for VP 0"},
    {"dll of 63",
     "numberVPs=1\nVPidx=0,VPType=VCAP,dll=/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", 0,
     nullptr},
    {"dll of 64",
     "numberVPs=1\nVPidx=0,VPType=VCAP,dll=/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n", -1,
     "Invalid parameter: dll for VP 0"},
};

TEST_F(VidinTest, ConfigReaderTable)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Without this a row could inherit numberVPs from the row before, and "VPidx without
        // numberVPs" would then find a valid count.
        configSetDefaults(&g_vidinConfig);
        // The string from writeConfig is a temporary that lives until the end of the full
        // expression, so its c_str() is valid throughout the call.
        EXPECT_EQ(readConfigFile(&g_vidinConfig, writeConfig(c.text).c_str()), c.result);
        if (c.message)
        {
            EXPECT_TRUE(slogHas(c.message)) << c.message;
        }
    }
}

TEST_F(VidinTest, ConfigRecordFields)
{
    ASSERT_EQ(
        readConfigFile(&g_vidinConfig, writeConfig("numberVPs=3,dispIdxBase=4\n"
                                                   "VPidx=0,VPType=VCAP,VPVcapIdx=1,width=720,height=576,offset=0xFFFF,"
                                                   "threadPriority=12abc,pipeline=-1\n"
                                                   "VPidx=1,VPType=DISP,VPDispIdx=0x1\n"
                                                   "VPidx=2,VPType=DECODER,pulseCode=5,dll=/x.so,verbosity=010\n")
                                           .c_str()),
        0);
    const VidinConfig& c = g_vidinConfig;
    EXPECT_EQ(c.numberVPs, 3u);
    EXPECT_EQ(c.dispIdxBase, 4u);
    EXPECT_STREQ(c.deviceName, "/dev/vidin");
    // Keys apply to the port chosen by the latest VPidx, so this port holds what followed VPidx=0
    // in the text, across the comma-separated pairs.
    const VcapConfig& v = c.ports[0].cfg.vcap;
    EXPECT_EQ(c.ports[0].kind, VP_KIND_VCAP);
    EXPECT_EQ(v.VPVcapIdx, 1u);
    EXPECT_EQ(v.width, 720u);
    EXPECT_EQ(v.height, 576u);
    EXPECT_EQ(v.offset, -1);         // 16-bit sign extension
    EXPECT_EQ(v.offsetNTSC, 27);     // VCAP default
    EXPECT_EQ(v.threadPriority, 12); // atoi
    // Not given in the text, so -1 is the default here, as for decoderVPidx; pipeline was set to
    // -1 explicitly.
    EXPECT_EQ(v.threadPriorityAdaptive, -1);
    EXPECT_EQ(v.pipeline, -1);
    EXPECT_EQ(v.decoderVPidx, -1);
    EXPECT_EQ(v.nLanes, 1u);
    EXPECT_EQ(c.ports[1].kind, VP_KIND_DISP);
    // The text says 0x1: this key accepts a hexadecimal prefix, whereas atoi, used for
    // threadPriority, would stop at the x and give 0.
    EXPECT_EQ(c.ports[1].cfg.disp.VPDispIdx, 1u);
    const DecoderConfig& d = c.ports[2].cfg.decoder;
    EXPECT_EQ(c.ports[2].kind, VP_KIND_DECODER);
    EXPECT_EQ(d.pulseCode, 5u);
    EXPECT_EQ(d.int1Vector, -1);
    EXPECT_EQ(d.verbosity, 8); // octal
    EXPECT_STREQ(d.dll, "/x.so");
    // Port 3 lies beyond numberVPs=3 and is not named in the text, so it shows the defaults of an
    // untouched slot.
    EXPECT_EQ(c.ports[3].kind, VP_KIND_UNUSED);
    EXPECT_EQ(c.ports[3].videoStandard, 8);
    EXPECT_EQ(c.ports[3].inputWidth, 720);
    EXPECT_EQ(c.ports[3].inputHeight, 480);
    EXPECT_EQ(c.ports[3].index, 3u);
}

TEST_F(VidinTest, ConfigMissingFileAndKeyWithoutValueMessage)
{
    g_drvVerbosity = 1;
    EXPECT_EQ(readConfigFile(&g_vidinConfig, (world.dir() + "/none.cfg").c_str()), -1);
    EXPECT_TRUE(slogHas("Could not open config file \""));
    // A null path also returns -1, although the message speaks of default parameters, so -1 alone
    // does not tell the two cases apart.
    EXPECT_EQ(readConfigFile(&g_vidinConfig, nullptr), -1);
    EXPECT_TRUE(slogHas("no config file specified, using default parameters"));
    EXPECT_EQ(readConfigFile(&g_vidinConfig, writeConfig("numberVPs=1\nVPidx=0,VPType=VCAP,width,height=9\n").c_str()),
              0);
    EXPECT_TRUE(slogHas("Option width requires an argument"));
    // The bare width is skipped with a message and reading goes on in the same line, which is why
    // height still arrives.
    EXPECT_EQ(g_vidinConfig.ports[0].cfg.vcap.height, 9u);
}
} // namespace
