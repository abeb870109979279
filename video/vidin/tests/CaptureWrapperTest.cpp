// The capture wrapper, in-process on libcapture-sim and the frame-source model.
#include "VidinFixture.hpp"

#include <vidin/CaptureWrapper.hpp>
#include <vidsim/SourceModel.hpp>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <set>

namespace
{
using vidintest::StandIn;
using vidintest::VidinTest;

// Builds a wrapper on the sim library for each test and lends it four buffers that the fixture
// owns. The destructor body calls captureFree before the members go, so storage still exists while
// the wrapper is being freed.
class CaptureTest : public VidinTest
{
protected:
    CaptureTest() : sim(VIDIN_CAPTURE_SIM)
    {
        std::memset(&cfg, 0, sizeof cfg);
        std::strcpy(cfg.dll, lib(VIDIN_CAPTURE_SIM).c_str());
        cfg.VPVcapIdx = 1;
        cfg.width = 720;
        cfg.height = 576;
        cfg.nLanes = 2;
        // A line of 1440 bytes holds 720 pixels of two bytes each, and 576 lines make 829440 bytes
        // per buffer. These sizes must match what setBuffers passes.
        for (auto& b : storage)
            b.assign(1440 * 576, 0);
        // bufs points into the vectors, so storage must not be resized or reassigned after this.
        for (size_t i = 0; i < storage.size(); ++i)
            bufs[i] = storage[i].data();
        w = captureCreate();
        EXPECT_EQ(captureInitialize(w, &cfg, 3), 0);
    }
    ~CaptureTest() override { captureFree(w); }

    int setBuffers() { return captureSetBuffers(w, 720, 576, 1440, 14, bufs, 4); }
    // The next event that is not a time-out.
    int nextEvent(CaptureEvent& ev)
    {
        // If scaledTimeout returns 10000 unchanged, this allows 50 waits before the helper gives
        // up with -1.
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 200; ++i)
        {
            int rc = captureWaitForEvent(w, &ev);
            // A wait is repeated only for rc 0 with NONE and ETIMEDOUT together. EIO with NONE
            // ends the loop, and so does a return of EAGAIN even when the event says ETIMEDOUT.
            if (rc != 0 || ev.type != CAPTURE_EVENT_NONE || ev.error != ETIMEDOUT)
                return rc;
        }
        return -1;
    }

    StandIn sim;
    VcapConfig cfg;
    std::vector<std::vector<uint8_t>> storage{4};
    void* bufs[4];
    CaptureWrapper* w = nullptr;
};

TEST_F(CaptureTest, SetBuffersSendsThePropertiesInOrder)
{
    EXPECT_STREQ(w->name, "VCAP_QNX");
    ASSERT_EQ(setBuffers(), 0);
    // The whole record is compared, so adding, dropping or moving one property fails the test.
    // Arguments of setBuffers come back here, for example 1440 as QDFS and 14 as QDFF.
    std::vector<std::string> want = {
        "create 0",          "QDEM 1",   "QFBN 4", "QFBA ptr", "QDFS 1440", "QDFF 14",  "QSWI 720", "QSHE 576",
        "QCWI 720",          "QCHE 576", "QCXP 0", "QCYP 0",   "QDFW 720",  "QDFH 576", "QFBF ptr", "QVBF null",
        "QLMP soc-omap4-5:", "QCND 2",   "QVBR 1", "ODCK 200", "QSID 0"};
    EXPECT_EQ(sim.record(), want);
    EXPECT_NE(w->ctx, nullptr);
    EXPECT_EQ(w->nBuffers, 4u);
}

TEST_F(CaptureTest, WithoutCropPropertiesNoCropAndNoError)
{
    // Hiding one crop property must hold back the other three as well (QCWI, QCHE, QCXP), while
    // setBuffers still succeeds.
    sim.hide(CAPTURE_PROPERTY_CROP_Y);
    // Has to be set before setBuffers, which sends it as QTPR. The test above leaves the field
    // alone and gets no QTPR line.
    w->threadPriority = 20;
    ASSERT_EQ(setBuffers(), 0);
    // QCND also begins with QC but is not a crop property, hence the exception for N in third
    // place. The prefix test comes first, so line[2] is never read past the end of a shorter line.
    for (auto& line : sim.record())
        EXPECT_NE(line.rfind("QC", 0) == 0 && line[2] != 'N', true) << line;
    auto rec = sim.record();
    EXPECT_NE(std::find(rec.begin(), rec.end(), "QTPR 20"), rec.end());
}

TEST_F(CaptureTest, WithoutEnableTheContextAndTablesAreTornDown)
{
    // Unlike crop, the enable is required. The context already exists when it fails, so setBuffers
    // has to undo its own work, and "destroy" must be the last call the library sees.
    sim.hide(CAPTURE_ENABLE);
    EXPECT_EQ(setBuffers(), -1);
    EXPECT_EQ(w->ctx, nullptr);
    EXPECT_EQ(w->buffers, nullptr);
    EXPECT_EQ(w->frameFlags, nullptr);
    EXPECT_EQ(sim.record().back(), "destroy");
    EXPECT_TRUE(slogHas("some properties are not supported by this driver"));
    // A failing property tears it down as well.
    sim.reset();
    // The reset lifted the hidden property and emptied the record, so the "destroy" below belongs
    // to this second attempt on the same wrapper.
    sim.fail(CAPTURE_PROPERTY_DST_FORMAT);
    EXPECT_EQ(setBuffers(), -1);
    EXPECT_EQ(w->ctx, nullptr);
    EXPECT_EQ(sim.record().back(), "destroy");
}

TEST_F(CaptureTest, TimeOutIsNoFrameAndNotLogged)
{
    vidsim::SourceMap source;
    ASSERT_TRUE(source.open(0, true)); // a source that sends nothing
    ASSERT_EQ(setBuffers(), 0);
    captureStart(w);
    EXPECT_EQ(w->checkReport.load(), 1u);
    CaptureEvent ev{};
    // A time-out still returns 0, so a caller has to look at the event to tell it from a frame.
    EXPECT_EQ(captureWaitForEvent(w, &ev), 0);
    EXPECT_EQ(ev.type, CAPTURE_EVENT_NONE);
    EXPECT_EQ(ev.bufferIndex, -1);
    EXPECT_EQ(ev.error, ETIMEDOUT);
    EXPECT_FALSE(slogHas("capture_get_frame failed"));
    captureStop(w);
    EXPECT_EQ(w->checkReport.load(), 0u);
    CaptureEvent none{};
    captureReleaseBuffers(w);
    // Once the buffers are released, waiting is a wrong call and is reported by the return value.
    EXPECT_EQ(captureWaitForEvent(w, &none), EINVAL);
}

TEST_F(CaptureTest, FramesErrorFlagAndEio)
{
    vidsim::SourceModel model({0}, false);
    ASSERT_EQ(model.start(), "");
    ASSERT_EQ(setBuffers(), 0);
    captureStart(w);
    CaptureEvent ev{};
    ASSERT_EQ(nextEvent(ev), 0);
    EXPECT_EQ(ev.type, CAPTURE_EVENT_FRAME);
    EXPECT_EQ(ev.flags, 0u);
    ASSERT_GE(ev.bufferIndex, 0);
    // The first bar, white at 75 %, copied into the driver's buffer.
    const uint8_t* px = storage[(size_t)ev.bufferIndex].data();
    // Two pixels with chroma before luma: white has neutral chroma 128, and 75 % luma is 16 + 0.75
    // * 219, about 180.
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{128, 180, 128, 180}));
    EXPECT_EQ(captureReleaseBuffer(w, ev.bufferIndex), 0);

    ASSERT_EQ(model.command({"errorflag"}), "");
    EXPECT_EQ(nextEvent(ev), EAGAIN);
    EXPECT_EQ(ev.type, CAPTURE_EVENT_NONE);
    EXPECT_EQ(ev.error, ETIMEDOUT);
    EXPECT_EQ(ev.bufferIndex, -1);
    // The discarded buffer went back: all four can be taken again.
    for (int i = 0; i < 4; ++i)
    {
        // Nothing is released in this loop, so a buffer lost to the error flag would leave three
        // and the fourth call would run into -1.
        ASSERT_EQ(nextEvent(ev), 0);
        ASSERT_EQ(ev.type, CAPTURE_EVENT_FRAME);
    }

    ASSERT_EQ(model.command({"eio"}), "");
    // An I/O error also returns 0 and shows only in ev.error, but unlike a time-out it is logged.
    EXPECT_EQ(captureWaitForEvent(w, &ev), 0);
    EXPECT_EQ(ev.type, CAPTURE_EVENT_NONE);
    EXPECT_EQ(ev.error, EIO);
    EXPECT_TRUE(slogHas("capture_get_frame failed"));
}

TEST_F(CaptureTest, FieldFlaggedOnlyWithoutDeinterlacing)
{
    vidsim::SourceModel model({0}, true);
    ASSERT_EQ(model.start(), "");
    ASSERT_EQ(setBuffers(), 0);
    captureStart(w);
    CaptureEvent ev{};
    ASSERT_EQ(nextEvent(ev), 0);
    EXPECT_EQ(ev.flags, 0u); // WEAVE: whole frames
    captureReleaseBuffer(w, ev.bufferIndex);
    captureSetMode(w, 4);
    // A set, because either field may come first. A frame still flagged 0 after the mode change
    // would add a third member and fail the comparison.
    std::set<uint32_t> seen;
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(nextEvent(ev), 0);
        seen.insert(ev.flags);
        captureReleaseBuffer(w, ev.bufferIndex);
    }
    EXPECT_EQ(seen, (std::set<uint32_t>{1, 3}));
}

TEST_F(CaptureTest, SetModeTable)
{
    g_drvVerbosity = 1;
    struct
    {
        int mode, value;
        // The rows run in order on one wrapper without a driver context. The second {1, 1} row
        // moves the value off 0, so that the 0 of mode 4 after it is a real change; its message is
        // null because the same text was already logged by an earlier row.
        const char* message;
    } cases[] = {{0, 2, "change interlace mode to BOB"},
                 {1, 1, "change interlace mode to WEAVE"},
                 {3, 0, "change interlace mode to MOTION ADAPTIVE"},
                 {2, 0, "VCAP_QNX VP1 not supported mode 2"},
                 {1, 1, nullptr},
                 {4, 0, "change interlace mode to NONE"},
                 {7, 0, "not supported mode 7"}};
    for (auto& c : cases)
    {
        captureSetMode(w, c.mode);
        EXPECT_EQ(w->deinterlacing, c.value) << c.mode;
        if (c.message)
        {
            EXPECT_TRUE(slogHas(c.message)) << c.message;
        }
    }
}

TEST_F(CaptureTest, PictureSettingsAndNorm)
{
    captureSetBrightness(w, 5); // no context: only kept
    captureSetSource(w, 1);
    EXPECT_EQ(w->brightness, 5);
    ASSERT_EQ(setBuffers(), 0);
    sim.reset();
    captureSetHue(w, -3);
    std::string longNorm(60, 'N');
    captureSetStandard(w, longNorm.c_str());
    // The 60 characters are cut to 50, and the cut text is also what reaches the driver.
    EXPECT_EQ(std::strlen(w->norm), 50u);
    std::vector<std::string> want = {"QHUE -3", "QNOR " + std::string(50, 'N')};
    EXPECT_EQ(sim.record(), want);
}
} // namespace
