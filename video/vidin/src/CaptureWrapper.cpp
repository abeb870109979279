/*
 * Drives one video capture unit through a capture library loaded at run time. captureInitialize
 * loads the library and sets defaults, captureSetBuffers creates the context and hands over the
 * frame tables, and captureStart switches capturing on. After that, captureWaitForEvent delivers
 * buffer indexes that go back through captureReleaseBuffer. The wrapper holds all shared state:
 * the library, the context and the last chosen settings. A null ctx means that no context exists;
 * the picture, source and standard setters then just keep the value.
 */
#include <vidin/CaptureWrapper.hpp>
#include <drvlog/Log.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
const char kDefaultNorm[] = "AUTO_PAL_BGHID_NTSC_J_SECAM";
const uint64_t kFrameTimeoutNs = 200000000;

// Clears both pointers after freeing, so a second call does nothing. nBuffers keeps its old count,
// so readers must test frameFlags as well as the index range.
void freeTables(CaptureWrapper* w)
{
    std::free(w->frameFlags);
    std::free(w->buffers);
    w->frameFlags = nullptr;
    w->buffers = nullptr;
}

bool has(CaptureWrapper* w, uint32_t prop)
{
    return w->lib.capture_is_property(w->ctx, prop) != 0;
}

// Shared body of the four picture setters; func carries the public setter's name into the log. The
// field takes the value even without a context or after a refusal, so it holds the last request
// and not what the driver accepted.
void setPicture(CaptureWrapper* w, const char* func, uint32_t prop, int32_t* field, int32_t value)
{
    logVerbose1("vcap/%s - %s VP%d = %d", func, w->name, w->vp, value);
    if (w->ctx && w->lib.capture_set_property_i(w->ctx, prop, value) != 0)
        logError("vcap/%s - %s VP%d failed (%s)", func, w->name, w->vp, std::strerror(errno));
    *field = value;
}
} // namespace

// Zeroed memory plus placement new, so the object must end in captureFree, which runs the
// destructor and then free. A plain delete would not match the calloc.
CaptureWrapper* captureCreate()
{
    void* mem = std::calloc(1, sizeof(CaptureWrapper));
    return mem ? new (mem) CaptureWrapper() : nullptr;
}

void captureFree(CaptureWrapper* w)
{
    if (!w)
        return;
    // Destroying the context calls through w->lib, so it has to happen before the library is
    // unloaded.
    captureReleaseBuffers(w);
    capturelib_unload(&w->lib);
    w->~CaptureWrapper();
    std::free(w);
}

int captureInitialize(CaptureWrapper* w, const VcapConfig* cfg, uint32_t vpIdx)
{
    logVerbose1("vcap/%s", __func__);
    if (!w || !cfg)
        return -1;
    if (capturelib_load(&w->lib, cfg->dll) != 0)
    {
        logError("vcap/%s: capturelib_load(%s) failed(%s)", __func__, cfg->dll, std::strerror(errno));
        return -1;
    }
    w->name = "VCAP_QNX";
    w->vp = (int32_t)cfg->VPVcapIdx;
    w->vpIdx = (int32_t)vpIdx;
    w->cropX = (int32_t)cfg->cropX;
    w->cropY = (int32_t)cfg->cropY;
    // Crop and source size both come from the configured width and height, so 720 x 480 with crop
    // position 0, 0 covers the whole source.
    w->cropW = (int32_t)cfg->width;
    w->cropH = (int32_t)cfg->height;
    w->source = 0;
    std::memset(w->norm, 0, sizeof w->norm);
    std::strcpy(w->norm, kDefaultNorm);
    w->brightness = w->contrast = w->saturation = w->hue = 0;
    w->srcWidth = (int32_t)cfg->width;
    w->srcHeight = (int32_t)cfg->height;
    w->buffers = nullptr;
    w->nBuffers = 0;
    w->ddrClockMhz = 200;
    w->deinterlacing = 1;
    w->threadPriority = -1;
    w->frameFlags = nullptr;
    w->lanes = (int32_t)cfg->nLanes;
    w->ctx = nullptr;
    return 0;
}

// A property the driver does not know counts as success and returns 0, so optional settings do not
// break the chain in captureSetBuffers. Nonzero means that the driver knows the property and
// refused the value. ctx is passed on unchecked; the callers here make sure that it exists.
int vcap_set_property_i(CaptureWrapper* w, const char* name, uint32_t prop, int32_t value)
{
    if (!w)
        return -1;
    if (!has(w, prop))
    {
        logVerbose1("vcap/%s - %s VP%d Info: %s not available", __func__, w->name, w->vp, name);
        return 0;
    }
    int rc = w->lib.capture_set_property_i(w->ctx, prop, value);
    if (rc != 0)
        logError("vcap/%s - %s VP%d Error: %s: %d:%s", __func__, w->name, w->vp, name, errno, std::strerror(errno));
    return rc;
}

int vcap_set_property_p(CaptureWrapper* w, const char* name, uint32_t prop, void* value)
{
    if (!w)
        return -1;
    if (!has(w, prop))
    {
        logVerbose1("vcap/%s - %s VP%d Error: %s not available", __func__, w->name, w->vp, name);
        return 0;
    }
    int rc = w->lib.capture_set_property_p(w->ctx, prop, value);
    if (rc != 0)
        logError("vcap/%s - %s VP%d Error: %s: %d:%s", __func__, w->name, w->vp, name, errno, std::strerror(errno));
    return rc;
}

// The # operator takes the argument as written, so the log shows the property's name even if that
// name is a macro.
#define VCAP_SET_I(w, prop, v) vcap_set_property_i(w, #prop, prop, v)
#define VCAP_SET_P(w, prop, v) vcap_set_property_p(w, #prop, prop, v)

// width, height, stride and format describe the destination, while source and crop sizes come from
// captureInitialize. The first refused property stops the setup. Once allocation has begun, a
// failure returns -1 with ctx and both tables null again.
int captureSetBuffers(CaptureWrapper* w, int32_t width, int32_t height, int32_t stride, int32_t format,
                      void* const* buffers, uint32_t n)
{
    logVerbose1("vcap/%s - w %d, h %d, stride %d, format %d n %d", __func__, width, height, stride, format, (int)n);
    if (!w || !buffers)
        return -1;
    // calloc may return null for zero elements, so at least one is requested and null then means a
    // real allocation failure.
    w->frameFlags = (uint32_t*)std::calloc(n ? n : 1, sizeof(uint32_t));
    w->buffers = (void**)std::calloc(n ? n : 1, sizeof(void*));
    if (!w->frameFlags || !w->buffers)
    {
        logError("vcap/%s - %s VP%d Error: malloc() failed: %s", __func__, w->name, w->vp, std::strerror(errno));
        freeTables(w);
        return -1;
    }
    std::memcpy(w->buffers, buffers, n * sizeof(void*));
    w->nBuffers = n;
    w->ctx = w->lib.capture_create_context(0);
    if (!w->ctx)
    {
        freeTables(w);
        logError("vcap/%s - %s VP%d Error: capture_create_context failed: %s", __func__, w->name, w->vp,
                 std::strerror(errno));
        return -1;
    }
    bool ok = true;
    if (!has(w, CAPTURE_ENABLE))
    {
        logError("vcap/%s - %s VP%d Error: some properties are not supported by this driver", __func__, w->name, w->vp);
        ok = false;
    }
    ok = ok && VCAP_SET_I(w, CAPTURE_PROPERTY_DEINTERLACE_MODE, w->deinterlacing) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_FRAME_NBUFFERS, (int32_t)n) == 0 &&
         VCAP_SET_P(w, CAPTURE_PROPERTY_FRAME_BUFFERS, w->buffers) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_DST_STRIDE, stride) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_DST_FORMAT, format) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_SRC_WIDTH, w->srcWidth) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_SRC_HEIGHT, w->srcHeight) == 0;
    // Cropping is all or nothing: if the driver lacks one of the four properties, none is set and
    // the setup goes on.
    if (ok && has(w, CAPTURE_PROPERTY_CROP_WIDTH) && has(w, CAPTURE_PROPERTY_CROP_HEIGHT) &&
        has(w, CAPTURE_PROPERTY_CROP_X) && has(w, CAPTURE_PROPERTY_CROP_Y))
    {
        struct
        {
            uint32_t prop;
            int32_t value;
            const char* name;
        } crops[] = {{CAPTURE_PROPERTY_CROP_WIDTH, w->cropW, "CAPTURE_PROPERTY_CROP_WIDTH"},
                     {CAPTURE_PROPERTY_CROP_HEIGHT, w->cropH, "CAPTURE_PROPERTY_CROP_HEIGHT"},
                     {CAPTURE_PROPERTY_CROP_X, w->cropX, "CAPTURE_PROPERTY_CROP_X"},
                     {CAPTURE_PROPERTY_CROP_Y, w->cropY, "CAPTURE_PROPERTY_CROP_Y"}};
        for (auto& c : crops)
            if (ok && w->lib.capture_set_property_i(w->ctx, c.prop, c.value) != 0)
            {
                logError("vcap/%s - %s VP%d Error: %s", __func__, w->name, w->vp, c.name);
                ok = false;
            }
        if (ok)
            logVerbose1("vcap/%s - %s VP%d: set capture buffer crop pos / size: %d %d %d %d", __func__, w->name, w->vp,
                        w->cropW, w->cropH, w->cropX, w->cropY);
    }
    ok = ok && VCAP_SET_I(w, CAPTURE_PROPERTY_DST_WIDTH, width) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_DST_HEIGHT, height) == 0 &&
         VCAP_SET_P(w, CAPTURE_PROPERTY_FRAME_FLAGS, w->frameFlags) == 0;
    if (ok && w->threadPriority != -1)
        ok = VCAP_SET_I(w, CAPTURE_PROPERTY_THREAD_PRIORITY, w->threadPriority) == 0;
    ok = ok && VCAP_SET_P(w, CAPTURE_PROPERTY_VERBOSITY_FILE, nullptr) == 0 &&
         VCAP_SET_P(w, CAPTURE_PROPERTY_LOGMSG_PREFIX, (void*)"soc-omap4-5:") == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_CSI2_NUM_DATA_LANES, w->lanes) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_VERBOSITY, 1) == 0 &&
         VCAP_SET_I(w, CAPTURE_PROPERTY_OMAP_DDR_CLOCK_MHZ, w->ddrClockMhz) == 0;
    if (!ok)
    {
        w->lib.capture_destroy_context(w->ctx);
        w->ctx = nullptr;
        freeTables(w);
        return -1;
    }
    // Passes on the source that was chosen before the context existed. A refusal is logged and
    // does not change the return value.
    captureSetSource(w, w->source);
    logVerbose1("vcap/%s - %s VP%d finished successfully", __func__, w->name, w->vp);
    return 0;
}

void captureStart(CaptureWrapper* w)
{
    if (!w)
        return;
    w->blank = 0;
    w->checkReport = 1;
    if (!w->ctx)
    {
        logError("vcap/%s - %s VP%d Error: no capture context", __func__, w->name, w->vp);
        return;
    }
    if (VCAP_SET_I(w, CAPTURE_ENABLE, 1) != 0)
        logError("vcap/%s - %s VP%d Error: can not start capture", __func__, w->name, w->vp);
    else
        logVerbose1("vcap/%s - CAPTURE_ENABLE cap=%p %s VP%d", __func__, (void*)w->ctx, w->name, w->vp);
}

void captureStop(CaptureWrapper* w)
{
    if (!w)
        return;
    logVerbose1("vcap/%s - %s VP%d", __func__, w->name, w->vp);
    // The two fields change only when the driver accepted the stop; the context and buffers stay.
    if (w->ctx && VCAP_SET_I(w, CAPTURE_ENABLE, 0) == 0)
    {
        w->blank = 0;
        w->checkReport = 0;
    }
}

void captureUpdate(CaptureWrapper* w)
{
    if (!w || !w->ctx)
        return;
    logVerbose1("vcap/%s - %s VP%d", __func__, w->name, w->vp);
    if (w->lib.capture_update(w->ctx, 0) == -1)
        logError("vcap/%s capture_update - %s VP%d failed (%s)", __func__, w->name, w->vp, std::strerror(errno));
}

// Waits for one frame and reports it in ev. A timeout or driver error returns 0 with a NONE event,
// index -1 and the error number. A frame flagged as faulty returns EAGAIN. A good frame returns 0
// with its index, which the caller must give back through captureReleaseBuffer. EINVAL leaves ev
// untouched.
int captureWaitForEvent(CaptureWrapper* w, CaptureEvent* ev)
{
    if (!w || !w->ctx || !ev)
        return EINVAL;
    int idx = w->lib.capture_get_frame(w->ctx, kFrameTimeoutNs, 0);
    if (idx == -1)
    {
        // Saved at once, because the logging call may change errno before it reaches the event.
        int e = errno;
        if (e != ETIMEDOUT)
            logError("vcap/%s - %s VP%d cap=%p - capture_get_frame failed (%s)", __func__, w->name, w->vp,
                     (void*)w->ctx, std::strerror(e));
        *ev = CaptureEvent{CAPTURE_EVENT_NONE, 0, -1, e};
        return 0;
    }
    uint32_t flags = 0;
    // If the flags cannot be read, the frame is delivered with flags 0. The unsigned cast makes a
    // negative index huge, so it fails the range test.
    if (has(w, CAPTURE_PROPERTY_FRAME_FLAGS) && w->frameFlags && (uint32_t)idx < w->nBuffers)
    {
        uint32_t f = w->frameFlags[idx];
        if (f & CAPTURE_FRAME_FLAG_ERROR)
        {
            logVerbose2("vcap/%s - VP%d: CAPTURE_FRAME_FLAG_ERROR flag is set for buffer(%i). Discard it.", __func__,
                        w->vp, idx);
            // The frame goes back to the driver here, so the event carries index -1 and the caller
            // has nothing to release.
            captureReleaseBuffer(w, idx);
            *ev = CaptureEvent{CAPTURE_EVENT_NONE, 0, -1, ETIMEDOUT};
            return EAGAIN;
        }
        // Fields are reported only while deinterlacing is 0: 1 for a field without the bottom
        // flag, 3 with it. A frame flagged FIELD and FIELD_BOTTOM gives 3, but with deinterlacing
        // 2 the same frame gives 0.
        if ((f & CAPTURE_FRAME_FLAG_FIELD) && w->deinterlacing == 0)
            flags = (f & CAPTURE_FRAME_FLAG_FIELD_BOTTOM) ? 3 : 1;
    }
    *ev = CaptureEvent{CAPTURE_EVENT_FRAME, flags, idx, 0};
    return 0;
}

int captureReleaseBuffer(CaptureWrapper* w, int32_t index)
{
    if (!w || !w->ctx)
        return -1;
    int rc = w->lib.capture_release_frame(w->ctx, (uint32_t)index);
    if (rc == -1)
        logError("vcap/%s - %s VP%d - capture_release_frame(%i) failed (%s)", __func__, w->name, w->vp, index,
                 std::strerror(errno));
    return rc;
}

int captureReleaseBuffers(CaptureWrapper* w)
{
    if (!w)
        return 0;
    freeTables(w);
    if (w->ctx)
    {
        logVerbose1("vcap/%s - %s VP%d", __func__, w->name, w->vp);
        w->lib.capture_destroy_context(w->ctx);
        w->ctx = nullptr;
    }
    return 0;
}

void captureDestroyContext(CaptureWrapper* w)
{
    if (w && w->ctx)
    {
        w->lib.capture_destroy_context(w->ctx);
        w->ctx = nullptr;
    }
}

// Stores the driver's deinterlace value, which captureSetBuffers sends. Mode 0 gives 2, mode 1
// gives 1, and modes 3 and 4 both give 0. Mode 2 has a null name, so it is refused like a number
// out of range and the old value stays.
void captureSetMode(CaptureWrapper* w, int32_t mode)
{
    if (!w)
        return;
    static const char* const kNames[] = {"BOB", "WEAVE", nullptr, "MOTION ADAPTIVE", "NONE"};
    static const int32_t kValues[] = {2, 1, 0, 0, 0};
    if (mode < 0 || mode > 4 || !kNames[mode])
    {
        logError("vcap/%s - %s VP%d not supported mode %d", __func__, w->name, w->vp, mode);
        return;
    }
    w->deinterlacing = kValues[mode];
    logVerbose1("vcap/%s - %s VP%d change interlace mode to %s", __func__, w->name, w->vp, kNames[mode]);
}

void captureSetSource(CaptureWrapper* w, int32_t source)
{
    if (!w)
        return;
    logVerbose1("vcap/%s - VP%d = %d", __func__, w->vp, source);
    if (w->ctx && w->lib.capture_set_property_i(w->ctx, CAPTURE_PROPERTY_SRC_INDEX, source) != 0)
        logError("vcap/%s - VP%d failed (%s)", __func__, w->vp, std::strerror(errno));
    w->source = source;
}

void captureSetHue(CaptureWrapper* w, int32_t v)
{
    if (w)
        setPicture(w, __func__, CAPTURE_PROPERTY_HUE, &w->hue, v);
}
void captureSetColorSaturation(CaptureWrapper* w, int32_t v)
{
    if (w)
        setPicture(w, __func__, CAPTURE_PROPERTY_SATURATION, &w->saturation, v);
}
void captureSetContrast(CaptureWrapper* w, int32_t v)
{
    if (w)
        setPicture(w, __func__, CAPTURE_PROPERTY_CONTRAST, &w->contrast, v);
}
void captureSetBrightness(CaptureWrapper* w, int32_t v)
{
    if (w)
        setPicture(w, __func__, CAPTURE_PROPERTY_BRIGHTNESS, &w->brightness, v);
}

// Copies at most 50 characters and gives the driver the address of that copy, so the caller's
// string need not outlive the call.
void captureSetStandard(CaptureWrapper* w, const char* norm)
{
    if (!w || !norm)
        return;
    std::memset(w->norm, 0, sizeof w->norm);
    std::strncpy(w->norm, norm, 50);
    logVerbose1("vcap/%s - %s VP%d = %s", __func__, w->name, w->vp, w->norm);
    if (w->ctx)
        VCAP_SET_P(w, CAPTURE_PROPERTY_NORM, w->norm);
}
