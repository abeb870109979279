// The property access of the MHL/HDMI devices, in-process on the sim decoder
// whose receiver values come from the frame-source model.
#include "VidinFixture.hpp"

#include <vidin/DecoderProperty.hpp>
#include <vidsim/FrameSource.hpp>

#include <cerrno>
#include <cstring>
#include <functional>

namespace
{
using vidintest::StandIn;
using vidintest::VidinTest;

// Loads the sim decoder as a plug-in and binds a context to it, so the property functions can be
// called without a decoder instance. The destructor destroys the context before unloading, because
// capture_destroy_context is reached through the loaded library.
class DecoderPropertyTest : public VidinTest
{
protected:
    DecoderPropertyTest() : sim(VIDIN_SIMDECODER)
    {
        EXPECT_TRUE(source.open(0, true));
        EXPECT_EQ(capturelib_load(&plugin, lib(VIDIN_SIMDECODER).c_str()), 0);
        bind.ctx = plugin.capture_create_context(0);
        bind.lib = &plugin;
        // Drops the record of creating the context, so a test sees just the calls it makes itself.
        sim.reset();
    }
    ~DecoderPropertyTest() override
    {
        plugin.capture_destroy_context(bind.ctx);
        capturelib_unload(&plugin);
    }
    // A reference into the source's header: what a test writes here is what the plug-in later
    // reports as receiver values.
    vidsim::HdmiState& hdmi() { return source.header()->hdmi; }

    StandIn sim;
    vidsim::SourceMap source;
    CaptureLib plugin{};
    DecoderBinding bind{};
};

TEST_F(DecoderPropertyTest, OperationsOnPluginValues)
{
    using Op = std::function<int(const DecoderBinding*, uint32_t*)>;
    auto status = [](const DecoderBinding* b, uint32_t* out)
    {
        *out = 0;
        return decoderGetMhlHdmiStatus(b, out);
    };
    struct Case
    {
        const char* name;
        // The device type is translated: raw 1, 2 and 4 become 1, 2 and 3, and raw 3 becomes 0.
        // The cable check answers 1 for those same three raw values and 0 for raw 3 and 0.
        Op op;
        std::function<void(vidsim::HdmiState&)> model;
        // Property ids, with 0 meaning none. A hidden property gives ENOENT from the direct calls
        // and a failing one EIO, but the cable check and the combined status turn a missing
        // property into EIO too.
        uint32_t hide, fail;
        int rc;
        uint32_t value;
    } cases[] = {
        {"device type 1", decoderGetVideoDeviceType, [](auto& h) { h.devType = 1; }, 0, 0, 0, 1},
        {"device type 2", decoderGetVideoDeviceType, [](auto& h) { h.devType = 2; }, 0, 0, 0, 2},
        {"device type 4 is 3", decoderGetVideoDeviceType, [](auto& h) { h.devType = 4; }, 0, 0, 0, 3},
        {"device type 3 is 0", decoderGetVideoDeviceType, [](auto& h) { h.devType = 3; }, 0, 0, 0, 0},
        {"missing device type", decoderGetVideoDeviceType, nullptr, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE, 0,
         ENOENT, 0},
        {"refused device type", decoderGetVideoDeviceType, nullptr, 0, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE,
         EIO, 0},
        {"cable type 1", decoderIsCableConnected, [](auto& h) { h.devType = 1; }, 0, 0, 0, 1},
        {"cable type 2", decoderIsCableConnected, [](auto& h) { h.devType = 2; }, 0, 0, 0, 1},
        {"cable type 4", decoderIsCableConnected, [](auto& h) { h.devType = 4; }, 0, 0, 0, 1},
        {"cable type 3", decoderIsCableConnected, [](auto& h) { h.devType = 3; }, 0, 0, 0, 0},
        {"cable type 0", decoderIsCableConnected, [](auto& h) { h.devType = 0; }, 0, 0, 0, 0},
        {"cable, missing type", decoderIsCableConnected, nullptr, CAPTURE_PROPERTY_PXROXA_MHL_HDMI_DEVICE_TYPE, 0, EIO,
         0},
        {"audio enabled", decoderGetAudioOutputEnable, [](auto& h) { h.audioEnable = 1; }, 0, 0, 0, 1},
        {"missing audio enable", decoderGetAudioOutputEnable, nullptr, CAPTURE_PROPERTY_PXROXA_AUDIO_ENABLE, 0, ENOENT,
         0},
        {"pll", decoderGetAudioPllStatus, [](auto& h) { h.pllLocked = 1; }, 0, 0, 0, 1},
        {"channels", decoderGetAudioChannelCount, [](auto& h) { h.channels = 8; }, 0, 0, 0, 8},
        {"refused channels", decoderGetAudioChannelCount, nullptr, 0, CAPTURE_PROPERTY_PXROXA_AUDIO_GET_CHANNEL_COUNT,
         EIO, 0},
        {"status 1920x1080", status,
         [](auto& h)
         {
             // Width starts at bit 15, height at bit 3, and the two flags fill bits 0 and 1. 1920
             // << 15 is 0x03C00000, 1080 << 3 is 0x21C0, and with both flags the word is
             // 0x03C021C3.
             h.width = 1920;
             h.height = 1080;
             h.encrypted = 1;
             h.lock = 1;
         },
         0, 0, 0, (1920u << 15) | (1080u << 3) | 3u},
        {"status wide loses high bits", status,
         [](auto& h)
         {
             // Both sizes are cut to 12 bits: 5376 becomes 1280 and 4816 becomes 720. Uncut, the
             // 4096 in the height would land on bit 15 and turn width 1280 into 1281.
             h.width = 4096 + 1280;
             h.height = 4096 + 720;
             h.encrypted = 0;
             h.lock = 0;
         },
         0, 0, 0, (1280u << 15) | (720u << 3)},
        {"status, refused height", status, nullptr, 0, CAPTURE_PROPERTY_PXROXA_SRC_HEIGHT, EIO, 0},
        {"status, missing lock", status, nullptr, CAPTURE_PROPERTY_PXROXA_STATUS_BIT0, 0, EIO, 0},
        {"cec result", decoderGetCecCommandResult, nullptr, 0, 0, ENOENT, 0},
        {"cec deck status", decoderGetCecDeckStatus, nullptr, 0, 0, ENOENT, 0},
        {"mute event mask", [](const DecoderBinding* b, uint32_t*) { return decoderSetAudioMuteEventConfig(b, 1); },
         nullptr, 0, 0, ENOENT, 0},
        {"enable audio", [](const DecoderBinding* b, uint32_t*) { return decoderAudioOuputEnable(b, 1); }, nullptr, 0,
         0, 0, 0},
        {"missing cec", [](const DecoderBinding* b, uint32_t*) { return decoderDoCec(b, 4); }, nullptr,
         CAPTURE_PROPERTY_PXROXA_CEC_COMMAND, 0, ENOENT, 0},
        {"refused unmute", [](const DecoderBinding* b, uint32_t*) { return decoderSetAudioUnmute(b, 4); }, nullptr, 0,
         CAPTURE_PROPERTY_PXROXA_AUDIO_MANUAL_UNMUTE, EIO, 0},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Lifts the hidden and failing properties of the previous row; otherwise they would pile
        // up and change later results.
        sim.reset();
        if (c.hide)
            sim.hide(c.hide);
        if (c.fail)
            sim.fail(c.fail);
        // An empty std::function throws when called, so rows without a model skip this and run
        // with the receiver values left by earlier rows.
        if (c.model)
            c.model(hdmi());
        uint32_t v = 0;
        EXPECT_EQ(c.op(&bind, &v), c.rc);
        // The output has no meaning after an error. The "enable audio" row succeeds but ignores
        // the pointer, so v stays 0 as the row expects.
        if (c.rc == 0)
        {
            EXPECT_EQ(v, c.value) << std::hex << v;
        }
    }
    uint32_t v;
    EXPECT_EQ(decoderGetMhlHdmiStatus(nullptr, &v), EINVAL);
    EXPECT_EQ(decoderGetVideoDeviceType(&bind, nullptr), EINVAL);
    EXPECT_EQ(decoderGetProperty_INT32(nullptr, CAPTURE_PROPERTY_PXROXA_SRC_WIDTH, (int32_t*)&v), EINVAL);
}

TEST_F(DecoderPropertyTest, StatusWordKeepsItsTopBits)
{
    hdmi().width = 1920;
    hdmi().height = 1080;
    // Sets bits 27 to 31, just above the 12-bit width field, which the call must carry over. The
    // lowest 1 in the expected word comes from flags already in the source, as the test sets
    // neither.
    uint32_t w = 0xF8000000u;
    ASSERT_EQ(decoderGetMhlHdmiStatus(&bind, &w), 0);
    EXPECT_EQ(w, 0xF8000000u | (1920u << 15) | (1080u << 3) | 1u);
}

TEST_F(DecoderPropertyTest, SettingsReachThePlugin)
{
    // The mute record is two 32-bit words followed by a byte at offset 8. memcpy places the words
    // without assuming that the byte array is aligned for them.
    uint8_t mute[12] = {};
    const uint32_t muteWords[2] = {7, 250};
    std::memcpy(mute, muteWords, 8);
    mute[8] = 3;
    uint32_t rcp[2] = {1, 0xC1};
    EXPECT_EQ(decoderSetMCLK_OUT(&bind, 7), 0);
    EXPECT_EQ(decoderSetMCLK_OUT(&bind, 6), 0);
    // Values above 6 are sent as 0, here 7 and 0xFFFFFFFF, while 6 passes unchanged.
    EXPECT_EQ(decoderSetMCLK_OUT(&bind, 0xFFFFFFFFu), 0);
    EXPECT_EQ(decoderDoCec(&bind, 0x44), 0);
    EXPECT_EQ(decoderSetAudioUnmute(&bind, 9), 0);
    EXPECT_EQ(decoderSetAudioMuteConfig(&bind, mute), 0);
    EXPECT_EQ(decoderDoMSC(&bind, rcp), 0);
    // The record prints decimal numbers: 0x44 appears as 68 and 0xC1 as 193.
    EXPECT_EQ(sim.record(), (std::vector<std::string>{"NSMC 0", "NSMC 6", "NSMC 0", "CECC 68", "NAMU 9", "NAMC 7 250 3",
                                                      "MSCC 1 193"}));
}

TEST_F(DecoderPropertyTest, Records)
{
    // Each byte holds 0x10 plus its index, so a value in the reply tells which source byte it came
    // from: 0x1C is byte 12.
    uint8_t rec[24];
    for (int i = 0; i < 24; ++i)
        rec[i] = (uint8_t)(0x10 + i);
    std::memcpy(hdmi().infoFrame, rec, 24);
    uint8_t reply[44];
    // The gaps in the reply must read 0, so a byte that the call forgets to write shows up as
    // 0xEE.
    std::memset(reply, 0xEE, sizeof reply);
    ASSERT_EQ(decoderReadAudioInfoframe(&bind, reply), 0);
    // Bytes 0 and 1 keep their places and the later ones move up by 16: byte 4 (0x14) lands at 20
    // and byte 22 (0x26) at 38. Bytes 2, 3, 9 to 11, 21 and 23 are not passed on and their places
    // stay 0.
    const uint8_t want[44] = {0x10, 0x11, 0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0,    0,
                              0,    0,    0,    0,    0,    0x14, 0x15, 0x16, 0x17, 0x18, 0, 0, 0, 0x1C, 0x1D,
                              0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0,    0x26, 0,    0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 44), std::vector<uint8_t>(want, want + 44));

    const uint8_t cs[5] = {1, 2, 3, 4, 5};
    std::memcpy(hdmi().channelStatus, cs, 5);
    uint8_t got[5] = {};
    ASSERT_EQ(decoderGetAudioChanStatus(&bind, got), 0);
    EXPECT_EQ(std::memcmp(got, cs, 5), 0);

    hdmi().acrN = 6144;
    hdmi().acrCts = 74250;
    uint32_t acr[2] = {};
    // The reply is written as bytes but read as two 32-bit words, N first and CTS second.
    ASSERT_EQ(decoderGetAcrInfo(&bind, (uint8_t*)acr), 0);
    EXPECT_EQ(acr[0], 6144u);
    EXPECT_EQ(acr[1], 74250u);

    sim.fail(CAPTURE_PROPERTY_PXROXA_AUDIO_GET_INFO_FRAME);
    EXPECT_EQ(decoderReadAudioInfoframe(&bind, reply), EIO);
    sim.hide(CAPTURE_PROPERTY_PXROXA_AUDIO_GET_ACR_INFO);
    EXPECT_EQ(decoderGetAcrInfo(&bind, (uint8_t*)acr), ENOENT);
    // The info frame property is still set to fail, so EINVAL instead of EIO shows that the null
    // check comes before the property access.
    EXPECT_EQ(decoderReadAudioInfoframe(&bind, nullptr), EINVAL);
}
} // namespace
