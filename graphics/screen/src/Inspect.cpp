// Reading the screen state for tools and tests; the layer manager's commit.
#include <screen/Inspect.hpp>

#include "State.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

using namespace screenstate;

namespace screeninspect
{
namespace
{

// Ids need not be unique, since setting one does not look for duplicates; the match with the
// lowest number wins, so the answer does not depend on slot order.
WindowRec* findWindow(State* s, const std::string& id)
{
    WindowRec* best = nullptr;
    for (WindowRec& w : s->windows)
        if (w.used && id == w.id && (!best || w.number < best->number))
            best = &w;
    return best;
}

// Gives an absolute time, so repeated wakeups in waitFor don't stretch the total wait. With 1500
// ms at 10.7 s, the sum is 11 s plus 1200000000 ns, which carries to 12.2 s. One carry is enough
// because both nanosecond parts are below a second.
struct timespec deadlineIn(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L)
    {
        ++t.tv_sec;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Waits under l until done() holds; timeout_ms < 0 waits without a bound.
template <typename Done> bool waitFor(Locked& l, int timeout_ms, Done done)
{
    const struct timespec deadline = deadlineIn(timeout_ms < 0 ? 0 : timeout_ms);
    // The condition is tested before the first wait, so a target already reached returns true even
    // with a timeout of 0.
    while (!done())
    {
        if (timeout_ms < 0)
            l.wait();
        else if (!l.waitUntil(deadline))
            return done();
    }
    // The condition is tested once more after the timed wait gives up, so a change that lands at
    // the deadline still counts.
    return true;
}

} // namespace

int displayCount()
{
    State* s = state();
    if (!s)
        return -1;
    Locked l(s);
    return s->displayCount;
}

// A null rgba asks for the numbers only and skips the mapping. Otherwise the pixels are copied
// under the same lock as the counters, so both describe the same moment.
bool display(int index, DisplayInfo& info, std::vector<uint8_t>* rgba)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    if (index < 0 || index >= s->displayCount)
    {
        errno = EINVAL;
        return false;
    }
    const DisplayRec& d = s->displays[index];
    info.width = d.width;
    info.height = d.height;
    info.composed = d.composed;
    info.posts = d.posts;
    if (!rgba)
        return true;
    const uint8_t* fb = static_cast<const uint8_t*>(mapPhys(d.fbPhys, d.fbSize));
    if (!fb)
        return false;
    rgba->assign(fb, fb + d.fbSize);
    unmapPhys(const_cast<uint8_t*>(fb), d.fbSize);
    return true;
}

bool window(const std::string& id, WindowInfo& info, std::vector<uint8_t>* front)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    const WindowRec* w = findWindow(s, id);
    if (!w)
    {
        errno = ENOENT;
        return false;
    }
    info = WindowInfo{};
    info.pid = w->pid;
    info.number = w->number;
    info.id = w->id;
    info.display = w->display;
    info.visible = w->visible;
    info.format = w->format;
    info.posts = w->posts;
    std::memcpy(info.sourcePos, w->sourcePos, sizeof info.sourcePos);
    std::memcpy(info.sourceSize, w->sourceSize, sizeof info.sourceSize);
    info.hasFront = w->front >= 0 && s->buffers[w->front].used;
    // Without a front buffer the call succeeds only if no pixels were asked for; info is filled in
    // either way.
    if (!info.hasFront)
        return !front; // nothing to copy
    const BufferRec& b = s->buffers[w->front];
    // The buffer's format replaces the window's, because it is the one that describes the copied
    // bytes.
    info.format = b.format;
    info.width = b.width;
    info.height = b.height;
    info.stride = b.stride;
    std::memcpy(info.planar, b.planar, sizeof info.planar);
    if (!front)
        return true;
    const uint8_t* p = static_cast<const uint8_t*>(mapPhys(b.phys, b.size));
    if (!p)
        return false;
    front->assign(p, p + b.size);
    unmapPhys(const_cast<uint8_t*>(p), b.size);
    return true;
}

// target is an absolute count, not a number of further compositions: read composed through
// display(), then wait for that value plus one to see the next.
bool waitComposed(int index, uint64_t target, int timeout_ms)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    if (index < 0 || index >= s->displayCount)
        return false;
    return waitFor(l, timeout_ms, [&] { return s->displays[index].composed >= target; });
}

bool waitDisplayPosted(int index, uint64_t target, int timeout_ms)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    if (index < 0 || index >= s->displayCount)
        return false;
    return waitFor(l, timeout_ms, [&] { return s->displays[index].posts >= target; });
}

bool waitPosted(const std::string& id, uint64_t target, int timeout_ms)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    return waitFor(l, timeout_ms,
                   [&]
                   {
                       // Looked up again on each pass, so the wait can begin before the window
                       // exists, and no pointer to a record is kept while the lock is given up.
                       const WindowRec* w = findWindow(s, id);
                       return w && w->posts >= target;
                   });
}

bool windowRgba(const std::string& id, WindowInfo& info, std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> front;
    if (!window(id, info, &front) || !info.hasFront)
        return false;
    // A local record with just the fields pixel() reads. The conversion works on the copy in
    // front, so it runs after window() has released the lock.
    BufferRec b{};
    b.width = info.width;
    b.height = info.height;
    b.stride = info.stride;
    b.format = info.format;
    std::memcpy(b.planar, info.planar, sizeof b.planar);
    toRgba(b, front.data(), rgba);
    return true;
}

// Merges the changes into the surface table, then redraws under the same lock, so no composition
// shows half of a commit that succeeds. A part whose flag is off keeps its committed value:
// sending only visibility leaves dest and src alone.
bool commitSurfaces(const std::vector<SurfaceChange>& changes)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    for (const SurfaceChange& c : changes)
    {
        SurfaceRec* r = nullptr;
        for (SurfaceRec& e : s->surfaces)
            if (e.used && e.id == c.surface)
                r = &e;
        for (int i = 0; !r && i < kMaxSurfaces; ++i)
            if (!s->surfaces[i].used)
            {
                // The slot is reset before use so that its three set flags don't carry over from
                // an earlier surface.
                r = &s->surfaces[i];
                *r = SurfaceRec{};
                r->used = 1;
                r->id = c.surface;
            }
        if (!r)
        {
            errno = ENOMEM;
            return false;
        }
        if (c.destSet)
        {
            r->destSet = 1;
            r->dest = Rect{c.dest[0], c.dest[1], c.dest[2], c.dest[3]};
        }
        if (c.srcSet)
        {
            r->srcSet = 1;
            r->src = Rect{c.src[0], c.src[1], c.src[2], c.src[3]};
        }
        if (c.visSet)
        {
            r->visSet = 1;
            r->visible = c.visible;
        }
    }
    dropDeadWindows(s);
    // The change doesn't say which displays have windows with these ids, so each one is redrawn.
    for (int d = 0; d < s->displayCount; ++d)
        compose(s, d);
    return true;
}

// Returns what commitSurfaces has stored for the id, with rectangles in the same x, y, w, h order.
// The set flags tell which parts were ever committed; an unknown id gives false and leaves
// committed untouched.
bool surface(uint32_t id, SurfaceChange& committed)
{
    State* s = state();
    if (!s)
        return false;
    Locked l(s);
    for (const SurfaceRec& r : s->surfaces)
        if (r.used && r.id == id)
        {
            committed = SurfaceChange{};
            committed.surface = id;
            committed.destSet = r.destSet != 0;
            committed.srcSet = r.srcSet != 0;
            committed.visSet = r.visSet != 0;
            const Rect* rects[2] = {&r.dest, &r.src};
            int* into[2] = {committed.dest, committed.src};
            for (int i = 0; i < 2; ++i)
            {
                into[i][0] = rects[i]->x, into[i][1] = rects[i]->y, into[i][2] = rects[i]->w, into[i][3] = rects[i]->h;
            }
            committed.visible = r.visible != 0;
            return true;
        }
    return false;
}

} // namespace screeninspect
