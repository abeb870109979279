// The configuration string and what it changes in the configuration.
#include <tapserver/ZyTraceConfig.hpp>

#include <gtest/gtest.h>

#include <string>

TEST(TraceConfig, ParsedOptions)
{
    struct Case
    {
        const char* text;
        int verbosity;
        int bufferSize;
        int wait;
        int cycle;
        int scopecycle;
        int timesync;
        int callbacksDisabled;
        const char* limits;
    };
    const Case cases[] = {
        {nullptr, 1, -1, 1, 0, 0, 0, 0, nullptr},
        {"", 1, -1, 1, 0, 0, 0, 0, nullptr},
        {"verbosity=3:forced=1:cycle=5:limits=/etc/limits", 3, -1, 0, 5, 0, 0, 0, "/etc/limits"},
        {"forced=2:callbacks=7", 1, -1, 0, 0, 0, 0, 0, nullptr},
        {"forced=0:callbacks=0", 1, -1, 1, 0, 0, 0, 1, nullptr},
        {"buffersize=0", 1, -1, 1, 0, 0, 0, 0, nullptr},
        {"buffersize=-5", 1, -1, 1, 0, 0, 0, 0, nullptr},
        {"buffersize= 20x::timesync=+250:scopecycle=9", 1, 20, 1, 0, 9, 250, 0, nullptr},
        {"verbosity=258:unknown=4:cycle=abc", 2, -1, 1, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SZyTraceConfig o;
        parseOptions(o, c.text);
        const std::string name = c.text ? c.text : "(null)";
        EXPECT_EQ(c.verbosity, o.verbosity) << name;
        EXPECT_EQ(c.bufferSize, o.bufferSize) << name;
        EXPECT_EQ(c.wait, o.waitForTraceClient) << name;
        EXPECT_EQ(c.cycle, o.processListInterval) << name;
        EXPECT_EQ(c.scopecycle, o.scopeFlagResetInterval) << name;
        EXPECT_EQ(c.timesync, o.timeSyncInterval) << name;
        EXPECT_EQ(c.callbacksDisabled, o.callbacksDisabled) << name;
        EXPECT_EQ(c.limits ? std::string(c.limits) : std::string("-"),
                  o.limiterFile ? std::string(o.limiterFile) : std::string("-"))
            << name;
    }
}

TEST(TraceConfig, EchoOfTheKeys)
{
    SZyTraceConfig o;
    testing::internal::CaptureStdout();
    parseOptions(o, "verbosity=3:forced=1:cycle=5:limits=/etc/limits");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("libtapserver: verbosity=3\n"
              "libtapserver: waitForTraceClient=0\n"
              "libtapserver: sendProcessInfoInterval=5\n"
              "libtapserver: limits_filename=/etc/limits\n",
              out);
}

TEST(TraceConfig, OptionsIntoTheConfiguration)
{
    CZyTraceConfig& config = ZySystemConfig::getTraceConfig();
    config.reset();
    EXPECT_EQ(65200, config.getSocketPort());
    EXPECT_EQ(500, config.getConnectTimeout());
    EXPECT_EQ(500, config.getDataTimeout());
    EXPECT_EQ(1000, config.getBufferSize());
    EXPECT_TRUE(config.getDoWaitForTraceClient());
    EXPECT_EQ(nullptr, config.getLimiterConfigFile());

    SZyTraceConfig o;
    parseOptions(o, "buffersize=7:forced=1:callbacks=0:limits=/x/limits:timesync=100");
    ts_config(&o);
    EXPECT_EQ(65200, config.getSocketPort());
    EXPECT_EQ(7, config.getBufferSize());
    EXPECT_EQ(CZyTraceConfig::STREAM_INTERNAL, config.getStreamType());
    EXPECT_FALSE(config.getDoWaitForTraceClient());
    EXPECT_TRUE(config.getDisableCallbacks());
    EXPECT_EQ(100, config.getTimeSyncSendInterval());
    EXPECT_STREQ("/x/limits", config.getLimiterConfigFile());
    ts_config(nullptr);
    EXPECT_EQ(7, config.getBufferSize());

    struct Case
    {
        char letter;
        int type;
    };
    for (Case c : {Case{'i', 2}, Case{'m', 1}, Case{'d', 3}, Case{'s', 0}})
    {
        SZyTraceConfig t;
        t.streamType = c.letter;
        ts_config(&t);
        EXPECT_EQ(c.type, config.getStreamType()) << c.letter;
    }
    config.reset();
}
