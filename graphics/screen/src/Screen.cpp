// The screen API on the node's shared screen state.
#include <screen/screen.h>

#include "State.hpp"

#include <plat/physmem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

using namespace screenstate;

// Owned by its context, which creates one for each display and deletes them with itself.
struct _screen_display
{
    State* state;
    int index;
};

struct _screen_context
{
    State* state;
    int type;
    // Kept in display index order, so a window's display number is also the index of its handle
    // here.
    std::vector<_screen_display*> displays;
};

// A process-local handle on a shared buffer slot. Two windows that share buffers have separate
// handles and mappings for the same slot, so slots, not handles, are compared when posting.
struct _screen_buffer
{
    State* state;
    int slot;
    void* ptr; // this process's mapping
    size_t size;
};

// Pairs a slot in the shared window table with this process's buffer handles. The handles keep the
// order of the record's buffers array. ctx is borrowed and must outlive the window.
struct _screen_window
{
    _screen_context* ctx;
    int slot;
    std::vector<_screen_buffer*> buffers;
};

struct _screen_event
{
    int type;
};

namespace
{

// The window handles of this process, so a handle that is none answers
// EINVAL instead of being read.
std::mutex g_liveMutex;
std::set<const void*> g_live;

// Looks at the address alone and never follows it, so it can be asked about any pointer.
bool isLive(const void* win)
{
    std::lock_guard<std::mutex> g(g_liveMutex);
    return g_live.count(win) != 0;
}

void setLive(const void* win, bool live)
{
    std::lock_guard<std::mutex> g(g_liveMutex);
    if (live)
        g_live.insert(win);
    else
        g_live.erase(win);
}

// Lets an error path set errno and return -1 in a single statement.
int fail(int err)
{
    errno = err;
    return -1;
}

// The reference points into shared memory, so use it only while the state lock is held.
WindowRec& rec(screen_window_t w)
{
    return w->ctx->state->windows[w->slot];
}

// Undoes the process-local side only: mappings and handle objects. The shared slots and their
// reference counts are the business of releaseBuffers, which needs the lock.
void dropHandles(screen_window_t win)
{
    for (_screen_buffer* b : win->buffers)
    {
        unmapPhys(b->ptr, b->size);
        delete b;
    }
    win->buffers.clear();
}

// Stride rows keep 64-byte alignment, as display hardware wants.
int strideOf(int width, int format)
{
    // A row of 100 pixels at 4 bytes is 400 bytes and becomes 448, the next multiple of 64.
    return (width * bytesPerPixel(format) + 63) / 64 * 64;
}

int createWindow(screen_window_t* pwin, screen_context_t ctx, int type)
{
    if (!pwin || !ctx || type < SCREEN_APPLICATION_WINDOW || type > SCREEN_EMBEDDED_WINDOW)
        return fail(EINVAL);
    State* s = ctx->state;
    Locked l(s);
    // Dead windows go first so that their slots can be reused by the search below; the displays
    // they were on are redrawn.
    composeAll(s, dropDeadWindows(s));
    for (int i = 0; i < kMaxWindows; ++i)
    {
        WindowRec& w = s->windows[i];
        if (w.used)
            continue;
        // Clears whatever the slot's last window left. Fields where zero is a real value, such as
        // front and pipeline, get -1 afterwards.
        std::memset(&w, 0, sizeof w);
        w.used = 1;
        w.pid = getpid();
        // The number comes from a shared counter, not from the slot, so a reused slot still gets a
        // new number. Drawing order and buffer sharing both rely on it.
        w.number = s->nextWindow++;
        w.type = type;
        w.format = SCREEN_FORMAT_RGBA8888;
        // A default only: sizeSet stays 0, so moving the window to another display replaces this
        // with that display's size.
        w.size[0] = s->displays[0].width;
        w.size[1] = s->displays[0].height;
        w.visible = 1;
        w.transparency = SCREEN_TRANSPARENCY_NONE;
        w.pipeline = -1;
        w.front = -1;
        *pwin = new _screen_window{ctx, i, {}};
        // Registered before the handle is handed out, since screen_get_window_property_iv refuses
        // handles it can't find in g_live.
        setLive(*pwin, true);
        writeTreeFile(w);
        return 0;
    }
    return fail(ENOMEM);
}

bool pair(const int* param, int32_t* out)
{
    out[0] = param[0];
    out[1] = param[1];
    return true;
}

} // namespace

extern "C"
{

    // Accepts exactly one of the two context types, not a combination. The display handles are
    // created here once, so repeated queries return the same pointers.
    int screen_create_context(screen_context_t* pctx, int flags)
    {
        if (!pctx || (flags != SCREEN_APPLICATION_CONTEXT && flags != SCREEN_WINDOW_MANAGER_CONTEXT))
            return fail(EINVAL);
        State* s = state();
        if (!s)
            return -1;
        _screen_context* c = new _screen_context{s, flags, {}};
        for (int d = 0; d < s->displayCount; ++d)
            c->displays.push_back(new _screen_display{s, d});
        *pctx = c;
        return 0;
    }

    // Destroy the context's windows first: they keep a pointer to it and reach the shared state
    // through it.
    int screen_destroy_context(screen_context_t ctx)
    {
        if (!ctx)
            return fail(EINVAL);
        for (_screen_display* d : ctx->displays)
            delete d;
        delete ctx;
        return 0;
    }

    int screen_flush_context(screen_context_t ctx, int flags)
    {
        (void)flags; // every change is in the shared state already
        return ctx ? 0 : fail(EINVAL);
    }

    int screen_get_context_property_iv(screen_context_t ctx, int pname, int* param)
    {
        if (!ctx || !param)
            return fail(EINVAL);
        if (pname != SCREEN_PROPERTY_DISPLAY_COUNT)
            return fail(EINVAL);
        *param = int(ctx->displays.size());
        return 0;
    }

    // The caller's array must have room for as many handles as SCREEN_PROPERTY_DISPLAY_COUNT
    // reports.
    int screen_get_context_property_pv(screen_context_t ctx, int pname, void** param)
    {
        if (!ctx || !param || pname != SCREEN_PROPERTY_DISPLAYS)
            return fail(EINVAL);
        for (size_t i = 0; i < ctx->displays.size(); ++i)
            param[i] = ctx->displays[i];
        return 0;
    }

    // SCREEN_PROPERTY_SIZE writes two ints, SCREEN_PROPERTY_ID one.
    int screen_get_display_property_iv(screen_display_t disp, int pname, int* param)
    {
        if (!disp || !param)
            return fail(EINVAL);
        State* s = disp->state;
        if (!s)
            return -1;
        if (disp->index >= s->displayCount)
            return fail(EINVAL);
        switch (pname)
        {
        case SCREEN_PROPERTY_SIZE:
            param[0] = s->displays[disp->index].width;
            param[1] = s->displays[disp->index].height;
            return 0;
        case SCREEN_PROPERTY_ID:
            param[0] = disp->index;
            return 0;
        default:
            return fail(EINVAL);
        }
    }

    int screen_create_window(screen_window_t* pwin, screen_context_t ctx)
    {
        return createWindow(pwin, ctx, SCREEN_APPLICATION_WINDOW);
    }

    int screen_create_window_type(screen_window_t* pwin, screen_context_t ctx, int type)
    {
        return createWindow(pwin, ctx, type);
    }

    // Works in two stages: the shared record is released and the display redrawn under the lock,
    // then the local mappings and the handle go.
    int screen_destroy_window(screen_window_t win)
    {
        if (!win)
            return fail(EINVAL);
        State* s = win->ctx->state;
        {
            Locked l(s);
            WindowRec& w = rec(win);
            // Display and visibility are read now because the memset below wipes them, and the
            // redraw must come after it to leave the window out.
            const int display = w.display;
            const bool wasShown = w.front >= 0 && w.visible;
            releaseBuffers(s, w);
            removeTreeFile(w);
            std::memset(&w, 0, sizeof w);
            // After the memset front would be 0, which is a valid buffer slot; -1 means no front
            // buffer.
            w.front = -1;
            if (wasShown)
                compose(s, display);
        }
        dropHandles(win);
        setLive(win, false);
        delete win;
        return 0;
    }

    // Allocates count buffers of one size and format for a window that has none. Either all of
    // them are created or the call undoes those already made.
    int screen_create_window_buffers(screen_window_t win, int count)
    {
        if (!win || count < 1 || count > kMaxWindowBuffers)
            return fail(EINVAL);
        State* s = win->ctx->state;
        Locked l(s);
        WindowRec& w = rec(win);
        if (w.bufferCount)
            return fail(EBUSY);
        // Without an explicit buffer size the window's own size is used, and the result is stored
        // in bufferSize at the end.
        const int width = w.bufferSize[0] > 0 ? w.bufferSize[0] : w.size[0];
        const int height = w.bufferSize[1] > 0 ? w.bufferSize[1] : w.size[1];
        if (width <= 0 || height <= 0 || !knownFormat(w.format))
            return fail(EINVAL);
        const int stride = strideOf(width, w.format);
        const size_t luma = size_t(stride) * height;
        // The chroma plane has half the rows, rounded up so an odd last row has chroma too. A
        // stride of 128 and a height of 5 give 640 luma bytes plus 3 * 128 chroma bytes, 1024 in
        // all.
        const size_t size = w.format == SCREEN_FORMAT_NV12 ? luma + size_t(stride) * ((height + 1) / 2) : luma;
        for (int n = 0; n < count; ++n)
        {
            int slot = 0;
            while (slot < kMaxBuffers && s->buffers[slot].used)
                ++slot;
            uint64_t phys = 0;
            // Running out of slots is turned into the same MAP_FAILED result as a failed
            // allocation, so one branch handles both.
            void* p = slot < kMaxBuffers ? plat_phys_alloc(size, &phys) : MAP_FAILED;
            if (p == MAP_FAILED)
            {
                // errno is saved first because the cleanup calls may change it.
                const int err = slot < kMaxBuffers ? errno : ENOMEM;
                // The count was still 0 at this point. Setting it to n tells releaseBuffers how
                // many entries are filled: if the third buffer fails, n is 2 and buffers 0 and 1
                // are released.
                w.bufferCount = n;
                releaseBuffers(s, w);
                dropHandles(win);
                return fail(err);
            }
            BufferRec& b = s->buffers[slot];
            b = BufferRec{};
            b.used = 1;
            // The one reference belongs to this window; screen_share_window_buffers adds one for
            // each window that joins.
            b.refs = 1;
            b.phys = phys;
            b.size = size;
            b.width = width;
            b.height = height;
            b.stride = stride;
            b.format = w.format;
            if (w.format == SCREEN_FORMAT_NV12)
            {
                // Chroma starts right after the luma rows, with the two components interleaved
                // byte by byte, so the third offset is just one past the second. pixel() relies on
                // this layout.
                b.planar[1] = int32_t(luma);
                b.planar[2] = int32_t(luma + 1);
            }
            w.buffers[n] = slot;
            win->buffers.push_back(new _screen_buffer{s, slot, p, size});
        }
        // From here on a nonzero count blocks a second allocation, sharing into this window, and
        // changes of format or buffer size with EBUSY.
        w.bufferCount = count;
        w.bufferSize[0] = width;
        w.bufferSize[1] = height;
        writeTreeFile(w);
        return 0;
    }

    int screen_destroy_window_buffers(screen_window_t win)
    {
        if (!win)
            return fail(EINVAL);
        State* s = win->ctx->state;
        {
            Locked l(s);
            WindowRec& w = rec(win);
            // Taken before the release so the decision to redraw rests on what was on screen until
            // now.
            const bool wasShown = w.front >= 0 && w.visible;
            releaseBuffers(s, w);
            writeTreeFile(w);
            if (wasShown)
                compose(s, w.display);
        }
        dropHandles(win);
        return 0;
    }

    // Makes win use the buffers of share. Both must be on the same shared state, win must have no
    // buffers and share must have some. Each window then has its own mappings of the same memory.
    int screen_share_window_buffers(screen_window_t win, screen_window_t share)
    {
        if (!win || !share || win == share || win->ctx->state != share->ctx->state)
            return fail(EINVAL);
        State* s = win->ctx->state;
        Locked l(s);
        WindowRec& w = rec(win);
        const WindowRec& o = rec(share);
        if (w.bufferCount)
            return fail(EBUSY);
        if (!o.bufferCount)
            return fail(EINVAL);
        // Every buffer is mapped before the shared record is touched, so a failed mapping only has
        // to undo the local handles and leaves win as it was.
        std::vector<_screen_buffer*> handles;
        for (int i = 0; i < o.bufferCount; ++i)
        {
            const BufferRec& b = s->buffers[o.buffers[i]];
            void* p = mapPhys(b.phys, b.size);
            if (!p)
            {
                const int err = errno;
                for (_screen_buffer* h : handles)
                {
                    unmapPhys(h->ptr, h->size);
                    delete h;
                }
                return fail(err);
            }
            handles.push_back(new _screen_buffer{s, o.buffers[i], p, size_t(b.size)});
        }
        for (int i = 0; i < o.bufferCount; ++i)
        {
            w.buffers[i] = o.buffers[i];
            // Counts this window as a further user of the buffer.
            ++s->buffers[o.buffers[i]].refs;
        }
        w.bufferCount = o.bufferCount;
        w.bufferSize[0] = o.bufferSize[0];
        w.bufferSize[1] = o.bufferSize[1];
        w.format = o.format;
        // Stored one higher than the number so that 0, the value in a cleared record, can mean no
        // sharing: window 0 is stored as 1.
        w.shareOf = o.number + 1;
        win->buffers = handles;
        writeTreeFile(w);
        return 0;
    }

    // Makes buf the front buffer and composes before returning, so the new picture is drawn by the
    // time the caller continues. The dirty rectangles are only checked for presence; each affected
    // display is redrawn in full.
    int screen_post_window(screen_window_t win, screen_buffer_t buf, int count, const int* dirty_rects, int flags)
    {
        (void)flags;
        if (!win || !buf || count < 0 || (count > 0 && !dirty_rects))
            return fail(EINVAL);
        State* s = win->ctx->state;
        Locked l(s);
        WindowRec& w = rec(win);
        // Only a buffer in this window's list may be posted. The test is by slot, so a handle
        // obtained through a window sharing that buffer passes as well.
        if (std::find(w.buffers, w.buffers + w.bufferCount, buf->slot) == w.buffers + w.bufferCount)
            return fail(EINVAL);
        // The windows that share this window's buffers show its post as well.
        uint32_t displays = dropDeadWindows(s);
        for (WindowRec& o : s->windows)
        {
            // shareOf alone is not enough: a window may since have released the shared buffers and
            // made its own. The lists must also match, or front would point at a buffer the window
            // doesn't hold.
            if (!o.used || (&o != &w && (o.shareOf != w.number + 1 || o.bufferCount != w.bufferCount ||
                                         !std::equal(o.buffers, o.buffers + o.bufferCount, w.buffers))))
                continue;
            o.front = buf->slot;
            ++o.posts;
            if (o.display >= 0 && o.display < s->displayCount)
            {
                ++s->displays[o.display].posts;
                // One bit per display: display 2 adds 4. Several windows on one display each raise
                // its post count, but the display is composed just once.
                displays |= 1u << o.display;
            }
        }
        ++s->posts;
        composeAll(s, displays);
        return 0;
    }

    int screen_get_window_property_iv(screen_window_t win, int pname, int* param)
    {
        // isLive comes before the first read through win, because even taking the lock needs
        // win->ctx.
        if (!win || !param || !isLive(win))
            return fail(EINVAL);
        Locked l(win->ctx->state);
        const WindowRec& w = rec(win);
        switch (pname)
        {
        case SCREEN_PROPERTY_FORMAT:
            *param = w.format;
            return 0;
        case SCREEN_PROPERTY_USAGE:
            *param = w.usage;
            return 0;
        case SCREEN_PROPERTY_SIZE:
            // Size and position properties write two ints, so param must have room for both; the
            // others in this switch write one.
            param[0] = w.size[0], param[1] = w.size[1];
            return 0;
        case SCREEN_PROPERTY_POSITION:
            param[0] = w.position[0], param[1] = w.position[1];
            return 0;
        case SCREEN_PROPERTY_BUFFER_SIZE:
            param[0] = w.bufferSize[0], param[1] = w.bufferSize[1];
            return 0;
        case SCREEN_PROPERTY_SOURCE_POSITION:
        // The viewport names are aliases: both read and set the same source rectangle fields.
        case SCREEN_PROPERTY_VIEWPORT_POSITION:
            param[0] = w.sourcePos[0], param[1] = w.sourcePos[1];
            return 0;
        case SCREEN_PROPERTY_SOURCE_SIZE:
        case SCREEN_PROPERTY_VIEWPORT_SIZE:
            param[0] = w.sourceSize[0], param[1] = w.sourceSize[1];
            return 0;
        case SCREEN_PROPERTY_VISIBLE:
            *param = w.visible;
            return 0;
        case SCREEN_PROPERTY_TRANSPARENCY:
            *param = w.transparency;
            return 0;
        case SCREEN_PROPERTY_PIPELINE:
            *param = w.pipeline;
            return 0;
        case SCREEN_PROPERTY_ZORDER:
            *param = w.zorder;
            return 0;
        case SCREEN_PROPERTY_BRIGHTNESS:
            *param = w.brightness;
            return 0;
        case SCREEN_PROPERTY_RENDER_BUFFER_COUNT:
            *param = w.bufferCount;
            return 0;
        case SCREEN_PROPERTY_TYPE:
            *param = w.type;
            return 0;
        default:
            return fail(EINVAL);
        }
    }

    int screen_set_window_property_iv(screen_window_t win, int pname, const int* param)
    {
        if (!win || !param)
            return fail(EINVAL);
        Locked l(win->ctx->state);
        WindowRec& w = rec(win);
        switch (pname)
        {
        case SCREEN_PROPERTY_FORMAT:
            if (!knownFormat(*param))
                return fail(EINVAL);
            // Existing buffers were laid out for the current format, so it can't change until they
            // are destroyed.
            if (w.bufferCount)
                return fail(EBUSY);
            w.format = *param;
            break;
        case SCREEN_PROPERTY_USAGE:
            w.usage = *param;
            break;
        case SCREEN_PROPERTY_SIZE:
            if (param[0] <= 0 || param[1] <= 0)
                return fail(EINVAL);
            pair(param, w.size);
            // sizeSet records that the size was chosen explicitly; from then on a change of
            // display leaves it alone.
            w.sizeSet = 1;
            break;
        case SCREEN_PROPERTY_POSITION:
            pair(param, w.position);
            break;
        case SCREEN_PROPERTY_BUFFER_SIZE:
            // At 4 bytes a pixel the largest size is 8192 * 4 * 8192 = 268435456 bytes, which fits
            // an int.
            if (param[0] <= 0 || param[1] <= 0 || param[0] > 8192 || param[1] > 8192)
                return fail(EINVAL);
            if (w.bufferCount)
                return fail(EBUSY);
            pair(param, w.bufferSize);
            break;
        case SCREEN_PROPERTY_SOURCE_POSITION:
        case SCREEN_PROPERTY_VIEWPORT_POSITION:
            pair(param, w.sourcePos);
            break;
        case SCREEN_PROPERTY_SOURCE_SIZE:
        case SCREEN_PROPERTY_VIEWPORT_SIZE:
            // Zero is allowed here, unlike for the window size: drawWindow takes an empty source
            // as the whole buffer.
            if (param[0] < 0 || param[1] < 0)
                return fail(EINVAL);
            pair(param, w.sourceSize);
            break;
        case SCREEN_PROPERTY_VISIBLE:
            w.visible = *param != 0;
            break;
        case SCREEN_PROPERTY_TRANSPARENCY:
            w.transparency = *param;
            break;
        case SCREEN_PROPERTY_PIPELINE:
            w.pipeline = *param;
            break;
        case SCREEN_PROPERTY_ZORDER:
            w.zorder = *param;
            break;
        case SCREEN_PROPERTY_BRIGHTNESS:
            w.brightness = *param;
            break;
        default:
            return fail(EINVAL);
        }
        // Reached only when a value was stored, since rejected values return earlier. Nothing is
        // composed here, so a new position or visibility shows with the display's next
        // composition.
        writeTreeFile(w);
        return 0;
    }

    int screen_get_window_property_cv(screen_window_t win, int pname, int len, char* param)
    {
        if (!win || !param || len <= 0)
            return fail(EINVAL);
        Locked l(win->ctx->state);
        const WindowRec& w = rec(win);
        // A null text marks a property that is not a string.
        const char* text = pname == SCREEN_PROPERTY_ID_STRING ? w.id : pname == SCREEN_PROPERTY_CLASS ? w.cls : nullptr;
        if (!text)
            return fail(EINVAL);
        std::strncpy(param, text, size_t(len));
        // strncpy leaves out the terminator when the text fills the buffer, so it is set by hand:
        // "gauge" read with len 4 comes back as "gau".
        param[len - 1] = '\0';
        return 0;
    }

    // The id string does more than label the window: surfaceOf reads it as a surface id when
    // composing, and the inspection calls find windows by it.
    int screen_set_window_property_cv(screen_window_t win, int pname, int len, const char* param)
    {
        if (!win || !param || len < 0)
            return fail(EINVAL);
        Locked l(win->ctx->state);
        WindowRec& w = rec(win);
        char* text = pname == SCREEN_PROPERTY_ID_STRING ? w.id : pname == SCREEN_PROPERTY_CLASS ? w.cls : nullptr;
        if (!text)
            return fail(EINVAL);
        // len counts the characters; a line end would break the tree file.
        size_t n = strnlen(param, size_t(len));
        // n must stay below kTextLen to leave room for the terminator. Text that is too long is
        // refused, not cut, and the old value stays.
        if (n >= size_t(kTextLen) || std::memchr(param, '\n', n))
            return fail(EINVAL);
        std::memcpy(text, param, n);
        text[n] = '\0';
        writeTreeFile(w);
        return 0;
    }

    int screen_get_window_property_pv(screen_window_t win, int pname, void** param)
    {
        if (!win || !param)
            return fail(EINVAL);
        Locked l(win->ctx->state);
        const WindowRec& w = rec(win);
        switch (pname)
        {
        case SCREEN_PROPERTY_RENDER_BUFFERS:
            // The caller sizes the array from SCREEN_PROPERTY_RENDER_BUFFER_COUNT. The handles
            // stay valid until the window's buffers or the window itself are destroyed.
            for (size_t i = 0; i < win->buffers.size(); ++i)
                param[i] = win->buffers[i];
            return 0;
        case SCREEN_PROPERTY_DISPLAY:
            // The cast turns a negative display into a huge number, so one comparison rejects both
            // ends of the range.
            if (size_t(w.display) >= win->ctx->displays.size())
                return fail(EINVAL);
            *param = win->ctx->displays[size_t(w.display)];
            return 0;
        case SCREEN_PROPERTY_CONTEXT:
            *param = win->ctx;
            return 0;
        default:
            return fail(EINVAL);
        }
    }

    // Moves the window to another display. param is the address of a variable holding the display
    // handle, not the handle itself.
    int screen_set_window_property_pv(screen_window_t win, int pname, void** param)
    {
        if (!win || !param || pname != SCREEN_PROPERTY_DISPLAY || !*param)
            return fail(EINVAL);
        const _screen_display* d = static_cast<const _screen_display*>(*param);
        State* s = win->ctx->state;
        Locked l(s);
        if (d->state != s || d->index < 0 || d->index >= s->displayCount)
            return fail(EINVAL);
        WindowRec& w = rec(win);
        w.display = d->index;
        // A window that never had its size set follows the display it is on, filling the new one.
        if (!w.sizeSet)
        {
            w.size[0] = s->displays[d->index].width;
            w.size[1] = s->displays[d->index].height;
        }
        writeTreeFile(w);
        return 0;
    }

    // Reads the shared record, so handles of different windows on the same slot give the same
    // answers. SCREEN_PROPERTY_PLANAR_OFFSETS needs room for three ints,
    // SCREEN_PROPERTY_BUFFER_SIZE for two.
    int screen_get_buffer_property_iv(screen_buffer_t buf, int pname, int* param)
    {
        if (!buf || !param)
            return fail(EINVAL);
        State* s = buf->state;
        Locked l(s);
        const BufferRec& b = s->buffers[buf->slot];
        switch (pname)
        {
        case SCREEN_PROPERTY_STRIDE:
            *param = b.stride;
            return 0;
        case SCREEN_PROPERTY_BUFFER_SIZE:
            param[0] = b.width, param[1] = b.height;
            return 0;
        case SCREEN_PROPERTY_FORMAT:
            *param = b.format;
            return 0;
        case SCREEN_PROPERTY_PLANAR_OFFSETS:
            std::copy(b.planar, b.planar + 3, param);
            return 0;
        case SCREEN_PROPERTY_INTERLACED:
            *param = b.interlaced;
            return 0;
        default:
            return fail(EINVAL);
        }
    }

    int screen_set_buffer_property_iv(screen_buffer_t buf, int pname, const int* param)
    {
        if (!buf || !param || pname != SCREEN_PROPERTY_INTERLACED)
            return fail(EINVAL);
        State* s = buf->state;
        Locked l(s);
        // Stored for later readers only; pixel() doesn't look at it, so it has no effect on
        // composition.
        s->buffers[buf->slot].interlaced = *param;
        return 0;
    }

    int screen_get_buffer_property_llv(screen_buffer_t buf, int pname, int64_t* param)
    {
        if (!buf || !param || pname != SCREEN_PROPERTY_PHYSICAL_ADDRESS)
            return fail(EINVAL);
        State* s = buf->state;
        Locked l(s);
        *param = int64_t(s->buffers[buf->slot].phys);
        return 0;
    }

    // Gives this process's own mapping, which is set once when the handle is made, so no lock is
    // taken. The pointer ends with the handle, in dropHandles.
    int screen_get_buffer_property_pv(screen_buffer_t buf, int pname, void** param)
    {
        if (!buf || !param || pname != SCREEN_PROPERTY_POINTER)
            return fail(EINVAL);
        *param = buf->ptr;
        return 0;
    }

    int screen_create_event(screen_event_t* pev)
    {
        if (!pev)
            return fail(EINVAL);
        *pev = new _screen_event{SCREEN_EVENT_NONE};
        return 0;
    }

    int screen_destroy_event(screen_event_t ev)
    {
        if (!ev)
            return fail(EINVAL);
        delete ev;
        return 0;
    }

    // No event is ever delivered: the call sleeps for the whole timeout, in nanoseconds, and
    // returns 0 with the type SCREEN_EVENT_NONE.
    int screen_get_event(screen_context_t ctx, screen_event_t ev, uint64_t timeout)
    {
        if (!ctx || !ev)
            return fail(EINVAL);
        ev->type = SCREEN_EVENT_NONE;
        // All bits set means wait without end. pause() returns after a signal handler has run, so
        // it sits in a loop and the call doesn't return.
        if (timeout == ~uint64_t(0))
            for (;;)
                ::pause();
        struct timespec t;
        // 2500000000 splits into 2 s and 500000000 ns, which keeps tv_nsec below one second as the
        // sleep requires.
        t.tv_sec = time_t(timeout / 1000000000u);
        t.tv_nsec = long(timeout % 1000000000u);
        // An interrupted relative sleep writes the time left into t, so the next round sleeps only
        // the rest. clock_nanosleep returns the error number itself instead of setting errno.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR)
        {
        }
        return 0;
    }

    int screen_get_event_property_iv(screen_event_t ev, int pname, int* param)
    {
        if (!ev || !param || pname != SCREEN_PROPERTY_TYPE)
            return fail(EINVAL);
        *param = ev->type;
        return 0;
    }

} // extern "C"
