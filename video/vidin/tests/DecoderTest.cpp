// The decoder instance and the decoder pulses, in-process on the sim decoder.
#include "VidinFixture.hpp"

#include <vidin/Decoder.hpp>
#include <vidsim/FrameSource.hpp>

#include <plat/dispatch.h>

#include <cerrno>
#include <cstring>

namespace
{
using vidintest::StandIn;
using vidintest::VidinTest;

// Prepares a configuration but no decoder, so a test can change cfg before the instance is
// initialised. An instance stored in dec is destroyed in the destructor body, while sim and source
// still exist.
class DecoderTest : public VidinTest
{
protected:
    DecoderTest() : sim(VIDIN_SIMDECODER)
    {
        EXPECT_TRUE(source.open(0, true));
        std::memset(&cfg, 0, sizeof cfg);
        std::strcpy(cfg.dll, lib(VIDIN_SIMDECODER).c_str());
        cfg.inputTypeID = 1;
        cfg.nLanes = 2;
        cfg.int1Vector = -1;
        cfg.verbosity = 3;
    }
    ~DecoderTest() override
    {
        if (dec)
            decoderDestroyInstance(dec);
    }
    DecoderInstance* make()
    {
        dec = decoderCreateInstance();
        EXPECT_EQ(decoderInitialize(dec, &cfg, 0), 0);
        // Forgets the properties sent during initialisation, so records compared after make()
        // begin with the test's own calls.
        sim.reset();
        return dec;
    }

    StandIn sim;
    vidsim::SourceMap source;
    DecoderConfig cfg;
    DecoderInstance* dec = nullptr;
};

TEST_F(DecoderTest, StatusWords)
{
    struct Case
    {
        const char* name;
        uint32_t signal, norm, wss, hide;
        int rc;
        uint32_t word;
    } cases[] = {
        {"locked PAL", 1, vidsim::NORM_PAL, 8, 0, 0, 0x04008030},
        {"locked NTSC", 1, vidsim::NORM_NTSC, 0, 0, 0, 0x00000130},
        {"unlocked", 0, vidsim::NORM_PAL, 0, 0, 0, 0x08000800},
        {"no lock property", 1, vidsim::NORM_PAL, 0, CAPTURE_PROPERTY_LOCK, -1, 0},
        {"no current norm", 1, vidsim::NORM_PAL, 0, CAPTURE_PROPERTY_CURRENT_NORM, 0, 0x0F000030},
    };
    make();
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sim.reset();
        if (c.hide)
            sim.hide(c.hide);
        source.header()->signal = c.signal;
        source.header()->norm = c.norm;
        source.header()->wss = c.wss;
        // Starts with all bits set, so the 0 expected in the row without a lock property must have
        // been written by the call.
        uint32_t word = 0xFFFFFFFF;
        EXPECT_EQ(decoderGetStatus(dec, &word), c.rc);
        EXPECT_EQ(word, c.word) << std::hex << word;
    }
    EXPECT_EQ(decoderGetStatus(dec, nullptr), EINVAL);
    // The instance outlives its context: status calls are refused from here on, and the fixture
    // still destroys dec.
    decoderStopContext(dec);
    uint32_t word;
    EXPECT_EQ(decoderGetStatus(dec, &word), EINVAL);
}

TEST_F(DecoderTest, InitialisationSendsItsProperties)
{
    cfg.int1Vector = 7;
    DecoderPulseEntry& e = g_decoderPulseTable[3];
    // Fills one table entry by hand instead of running initIrqProcessing. Initialisation with
    // pulseCode 3 then claims it by storing the port index, 2 in this test.
    e = DecoderPulseEntry{{-1, -1, 3, -1}, -1};
    cfg.pulseCode = 3;
    // make() is not used here because its reset would empty the record under test.
    dec = decoderCreateInstance();
    ASSERT_EQ(decoderInitialize(dec, &cfg, 2), 0);
    std::vector<std::string> want = {"create 0", "QCND 2", "NIN1 7", "NREV coid=-1 code=3 mask=-1", "QVBR 3"};
    EXPECT_EQ(sim.record(), want);
    EXPECT_EQ(e.vpIdx, 2);
    // The table is global, so it is cleared for the tests that follow; e refers into it and must
    // be checked before this.
    std::memset(g_decoderPulseTable, 0, sizeof g_decoderPulseTable);
}

TEST_F(DecoderTest, EnableSendsSourceNormModeThenEnable)
{
    make();
    decoderSetMode(dec, 2); // not supported: the value stays
    EXPECT_EQ(decoderEnable(dec), 0);
    std::vector<std::string> want = {"ASTP 1", "QSID 0", "QNOR AUTO_PAL_BGHID_NTSC_J_SECAM", "QDEM 1", "QENA 1"};
    EXPECT_EQ(sim.record(), want);

    sim.reset();
    decoderSetMode(dec, 4);
    decoderSetStandard(dec, "PAL_B_G_H_I_D");
    sim.fail(CAPTURE_PROPERTY_NORM);
    sim.fail(CAPTURE_PROPERTY_DEINTERLACE_MODE);
    EXPECT_EQ(decoderEnable(dec), 0); // only the enable can fail it
    // The first QNOR comes from decoderSetStandard, which sends at once, while decoderSetMode
    // sends nothing until the enable. Refused properties are recorded too, so the failing QNOR and
    // QDEM 0 still appear.
    want = {"QNOR PAL_B_G_H_I_D", "ASTP 1", "QSID 0", "QNOR PAL_B_G_H_I_D", "QDEM 0", "QENA 1"};
    EXPECT_EQ(sim.record(), want);
    sim.fail(CAPTURE_ENABLE);
    EXPECT_EQ(decoderEnable(dec), -1);
    EXPECT_EQ(decoderDisable(dec), -1);
    EXPECT_TRUE(slogHas("capture_set_property_i(CAPTURE_ENABLE) failed"));
}

TEST_F(DecoderTest, ModeTableAndNotSupportedMode)
{
    make();
    g_drvVerbosity = 1;
    struct
    {
        // The rows run in order, and modes 2 and 9 keep the 0 stored by mode 4. Mode 3 gives 1
        // here, where the capture wrapper gives 0.
        int mode, value;
    } cases[] = {{0, 2}, {1, 1}, {3, 1}, {4, 0}, {2, 0}, {9, 0}};
    for (auto& c : cases)
    {
        decoderSetMode(dec, c.mode);
        EXPECT_EQ(dec->deinterlacing, c.value) << c.mode;
    }
    EXPECT_TRUE(slogHas("decoderSetMode - VP0 not supported mode 2"));
}

TEST_F(DecoderTest, VideoSizeOnlyForAnHdmiReceiver)
{
    make();
    int32_t w = 0, h = 0;
    EXPECT_EQ(decoderGetVideoSize(dec, &w, &h), EINVAL);
    // The source type alone is not enough: without a receiver object the call must return EINVAL,
    // not follow a null pointer.
    dec->sourceType = 4; // without its receiver object
    EXPECT_EQ(decoderGetVideoSize(dec, &w, &h), EINVAL);
}

TEST_F(DecoderTest, LongNormTextIsCut)
{
    make();
    std::string longNorm(60, 'N');
    decoderSetStandard(dec, longNorm.c_str());
    // The text is cut to 49 characters, one fewer than the capture wrapper keeps.
    EXPECT_EQ(std::string(dec->norm), std::string(49, 'N'));
}

// Shared by the hook and the test body, so it is cleared before the hook is installed.
std::vector<std::pair<uint32_t, uint32_t>> sEvents;
void recordEvent(uint32_t vp, uint32_t ev)
{
    sEvents.push_back({vp, ev});
}

TEST_F(VidinTest, PulseTable)
{
    plat_dispatch_t* dpp = plat_dispatch_create();
    ASSERT_NE(dpp, nullptr);
    ASSERT_EQ(initIrqProcessing(dpp), 0);
    for (int i = 0; i < 8; ++i)
    {
        // Entry and pulse code share the same number, and all eight entries use one connection. A
        // vpIdx of -1 marks an entry that no decoder has claimed.
        EXPECT_EQ(g_decoderPulseTable[i].reg.code, i);
        EXPECT_EQ(g_decoderPulseTable[i].reg.coid, g_decoderPulseTable[0].reg.coid);
        EXPECT_EQ(g_decoderPulseTable[i].reg.priority, -1);
        EXPECT_EQ(g_decoderPulseTable[i].reg.mask, -1);
        EXPECT_EQ(g_decoderPulseTable[i].vpIdx, -1);
    }
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    g_drvVerbosity = 1;
    g_vidinConfig.numberVPs = 2;
    g_vidinConfig.ports[0].kind = VP_KIND_DECODER;
    ASSERT_EQ(decoderPulseRegister(5, 0), &g_decoderPulseTable[5]);
    sEvents.clear();
    g_decoderEventHook = recordEvent;
    int coid = g_decoderPulseTable[0].reg.coid;
    // Sends a pulse and handles it in the same thread, so the hook has already run when this
    // returns. A failing ASSERT leaves just the lambda, not the test.
    auto deliver = [&](int code, int value)
    {
        ASSERT_EQ(plat_msg_send_pulse(coid, -1, code, value), 0);
        ASSERT_NE(plat_dispatch_block(ctp), nullptr);
        ASSERT_EQ(plat_dispatch_handler(ctp), 0);
    };
    // Signal found for a decoder that feeds no capture unit: only logged.
    deliver(5, 1);
    EXPECT_TRUE(sEvents.empty());
    EXPECT_TRUE(slogHas("(decoder VP: 0, capture VP: -1)"));
    // A pulse code not below numberVPs still reaches its decoder.
    deliver(5, 2);
    ASSERT_EQ(sEvents.size(), 1u);
    EXPECT_EQ(sEvents[0], std::make_pair(0u, 2u));
    // A code that no decoder registered.
    deliver(4, 2);
    EXPECT_EQ(sEvents.size(), 1u);
    // The hook and the table are global, so both are put back before the dispatch structure behind
    // the connection is destroyed.
    g_decoderEventHook = [](uint32_t, uint32_t) {};
    std::memset(g_decoderPulseTable, 0, sizeof g_decoderPulseTable);
    plat_dispatch_context_free(ctp);
    plat_dispatch_destroy(dpp);
}
} // namespace
