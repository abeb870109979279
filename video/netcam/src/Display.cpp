#include <netcam/Display.hpp>
#include <drvlog/Log.hpp>

#include <plat/physmem.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
const int kUsage = SCREEN_USAGE_WRITE | SCREEN_USAGE_VIDEO | SCREEN_USAGE_OVERLAY; // 1156
}

CDisplay::~CDisplay()
{
    destroyWindow();
    destroyContext();
}

int CDisplay::setDisplay(const char* windowName, const char* windowClass, int pipeline, int displayIndex)
{
    if (!m_context && screen_create_context(&m_context, SCREEN_APPLICATION_CONTEXT) != 0)
    {
        int err = errno;
        logError("screen_create_context() failed(%s)", std::strerror(err));
        m_context = nullptr;
        return err;
    }
    destroyWindow();
    screen_window_t w = nullptr;
    if (screen_create_window(&w, m_context) != 0)
    {
        int err = errno;
        logError("screen_create_window() failed(%s)", std::strerror(err));
        return err;
    }
    auto fail = [&w](int err)
    {
        screen_destroy_window(w);
        return err;
    };
    auto displayFail = [&](int err)
    {
        logError("display() failed(%s)", std::strerror(err));
        return fail(err);
    };
    int count = 0;
    if (screen_get_context_property_iv(m_context, SCREEN_PROPERTY_DISPLAY_COUNT, &count) != 0)
    {
        int err = errno;
        logError("screen_get_context_property_iv(SCREEN_PROPERTY_DISPLAY_COUNT) failed(%s)", std::strerror(err));
        return displayFail(err);
    }
    if (displayIndex < 0 || displayIndex >= count)
    {
        logError("setDisplay: couldn't find display %i", displayIndex);
        return displayFail(ENODEV);
    }
    std::vector<screen_display_t> displays(static_cast<size_t>(count));
    if (screen_get_context_property_pv(m_context, SCREEN_PROPERTY_DISPLAYS, (void**)displays.data()) != 0)
    {
        int err = errno;
        logError("screen_get_context_property_pv(SCREEN_PROPERTY_DISPLAYS) failed(%s)", std::strerror(err));
        return displayFail(err);
    }
    screen_display_t d = displays[size_t(displayIndex)];
    if (screen_set_window_property_pv(w, SCREEN_PROPERTY_DISPLAY, (void**)&d) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_pv(SCREEN_PROPERTY_DISPLAY) failed(%s)", std::strerror(err));
        return displayFail(err);
    }
    const int usage = kUsage, format = SCREEN_FORMAT_NV12;
    if (screen_set_window_property_iv(w, SCREEN_PROPERTY_USAGE, &usage) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_USAGE) failed(%s)", std::strerror(err));
        return fail(err);
    }
    if (screen_set_window_property_iv(w, SCREEN_PROPERTY_FORMAT, &format) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_FORMAT) failed(%s)", std::strerror(err));
        return fail(err);
    }
    if (screen_set_window_property_cv(w, SCREEN_PROPERTY_ID_STRING, int(std::strlen(windowName)), windowName) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_ID_STRING) failed(%s)", std::strerror(err));
        return fail(err);
    }
    if (windowClass && *windowClass &&
        screen_set_window_property_cv(w, SCREEN_PROPERTY_CLASS, int(std::strlen(windowClass)), windowClass) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_CLASS(%s)) failed(%s)", windowClass,
                 std::strerror(err));
        return fail(err);
    }
    if (pipeline >= 0 && screen_set_window_property_iv(w, SCREEN_PROPERTY_PIPELINE, &pipeline) != 0)
    {
        int err = errno;
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_PIPELINE) failed(%s)", std::strerror(err));
        return fail(err);
    }
    std::lock_guard<std::mutex> g(m_mu);
    m_window = w;
    m_region = SRegion();
    if (m_viewport[2] && m_viewport[3])
        return applyViewPort();
    return 0;
}

int CDisplay::setSourceViewPort(int x, int y, int width, int height)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
    return applyViewPort();
}

void CDisplay::setRegion(const SRegion& region)
{
    std::lock_guard<std::mutex> g(m_mu);
    if (region == m_region)
        return;
    m_region = region;
    applyViewPort();
}

int CDisplay::applyViewPort()
{
    if (!m_window)
        return 0;
    int pos[2] = {m_viewport[0] + m_region.x, m_viewport[1] + m_region.y};
    int size[2] = {m_viewport[2], m_viewport[3]};
    if (size[0] == 0 || size[1] == 0)
    {
        size[0] = m_region.width;
        size[1] = m_region.height;
        logVerbose("CDisplay::setSourceViewPort height or width isn't defined, set to(%ix%i)!", size[0], size[1]);
    }
    logVerbose("CDisplay::setSourceViewPort:(%i, %i, %i, %i)!", pos[0], pos[1], size[0], size[1]);
    if (screen_set_window_property_iv(m_window, SCREEN_PROPERTY_VIEWPORT_POSITION, pos) != 0)
    {
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_VIEWPORT_POSITION) failed!");
        return errno;
    }
    if (screen_set_window_property_iv(m_window, SCREEN_PROPERTY_VIEWPORT_SIZE, size) != 0)
    {
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_VIEWPORT_SIZE) failed!");
        return errno;
    }
    return 0;
}

int CDisplay::allocateBuffers(int width, int height, int count, SDisplayBuffer* records)
{
    logNotice("CDisplay::allocateBuffers: allocates %u buffers with size %i x %i!", unsigned(count), width, height);
    if (!m_window || count <= 0 || count > SCREEN_MAX_WINDOW_BUFFERS)
        return EINVAL;
    int size[2] = {width, height};
    if (screen_set_window_property_iv(m_window, SCREEN_PROPERTY_BUFFER_SIZE, size) != 0)
    {
        logError("screen_set_window_property_iv(SCREEN_PROPERTY_BUFFER_SIZE) failed!");
        return errno;
    }
    if (screen_create_window_buffers(m_window, count) != 0)
    {
        int err = errno;
        logError("screen_create_window_buffers() failed(%s)", std::strerror(err));
        return err;
    }
    screen_buffer_t bufs[SCREEN_MAX_WINDOW_BUFFERS] = {};
    if (screen_get_window_property_pv(m_window, SCREEN_PROPERTY_RENDER_BUFFERS, (void**)bufs) != 0)
    {
        int err = errno;
        logError("screen_get_window_property_pv(SCREEN_PROPERTY_RENDER_BUFFERS) failed(%s)", std::strerror(err));
        return err;
    }
    for (int i = 0; i < count; ++i)
    {
        void* pointer = nullptr;
        int planar[3] = {0, 0, 0};
        int stride = 0;
        int64_t phys = 0;
        if (screen_get_buffer_property_pv(bufs[i], SCREEN_PROPERTY_POINTER, &pointer) != 0)
        {
            logError("screen_set_window_property_pv(SCREEN_PROPERTY_POINTER) failed!");
            return errno;
        }
        if (screen_get_buffer_property_iv(bufs[i], SCREEN_PROPERTY_PLANAR_OFFSETS, planar) != 0)
        {
            logError("screen_set_window_property_iv(SCREEN_PROPERTY_PLANAR_OFFSETS) failed!");
            return errno;
        }
        if (screen_get_buffer_property_iv(bufs[i], SCREEN_PROPERTY_STRIDE, &stride) != 0)
        {
            logError("screen_set_window_property_iv(SCREEN_PROPERTY_STRIDE) failed!");
            return errno;
        }
        if (screen_get_buffer_property_llv(bufs[i], SCREEN_PROPERTY_PHYSICAL_ADDRESS, &phys) != 0)
        {
            logError("screen_set_window_property_iv(SCREEN_PROPERTY_PHYSICAL_ADDRESS) failed!");
            return errno;
        }
        // The buffer must lie in the node's physical memory, as the decoder's output does.
        uint8_t* p = static_cast<uint8_t*>(pointer);
        uint64_t luma = 0, chroma = 0;
        if (plat_mem_offset64(p + planar[0], size_t(stride) * size_t(height), &luma, nullptr) != 0 ||
            plat_mem_offset64(p + planar[1], size_t(stride) * size_t(height) / 2, &chroma, nullptr) != 0)
        {
            logError("CDisplay::allocateBuffers: region %p(phys: %p) isn't mapped into the Tiler", pointer,
                     (void*)(uintptr_t)phys);
            return EINVAL;
        }
        SDisplayBuffer& r = records[i];
        r.pointer = p + planar[0];
        r.lumaPhys = luma;
        r.chromaPhys = chroma;
        r.stride = stride;
        r.width = width;
        r.height = height;
        r.handle = bufs[i];
    }
    return 0;
}

void CDisplay::freeBuffers(SDisplayBuffer* records, int count)
{
    for (int i = 0; i < count; ++i)
        records[i] = SDisplayBuffer();
    if (m_window)
        screen_destroy_window_buffers(m_window);
}

int CDisplay::post(const SDisplayBuffer& record, const SRegion& region)
{
    if (!m_window)
        return EINVAL;
    const int dirty[4] = {region.x, region.y, region.width, region.height};
    if (screen_post_window(m_window, static_cast<screen_buffer_t>(record.handle), 1, dirty, 0) != 0)
    {
        int err = errno;
        logError("screen_post_window() failed(%s)", std::strerror(err));
        return err;
    }
    return 0;
}

void CDisplay::destroyWindow()
{
    std::lock_guard<std::mutex> g(m_mu);
    if (m_window)
        screen_destroy_window(m_window);
    m_window = nullptr;
}

void CDisplay::destroyContext()
{
    destroyWindow();
    if (m_context)
        screen_destroy_context(m_context);
    m_context = nullptr;
}
