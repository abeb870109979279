// The layer-manager client: changes of this process wait here until commit.
#include <ilm/ilm_control.h>

#include <screen/Inspect.hpp>

#include <mutex>
#include <vector>

namespace
{

// Collects layer-manager changes per surface and hands them over in one go. The setters write into
// g_pending through pending(), and ilm_commitChanges passes the whole list to the screen and
// empties it. Apart from ilm_init and the query, the calls are refused until ilm_init has
// succeeded; g_lock guards both the flag and the list.
std::mutex g_lock;
bool g_initialized = false;
std::vector<screeninspect::SurfaceChange> g_pending;

// The caller must hold g_lock, and the reference lasts only until the next call that adds an
// entry. Each surface has one entry, so a rectangle and a visibility set separately end up in the
// same change.
screeninspect::SurfaceChange& pending(t_ilm_surface id)
{
    for (auto& c : g_pending)
        if (c.surface == id)
            return c;
    g_pending.emplace_back();
    g_pending.back().surface = id;
    return g_pending.back();
}

ilmErrorTypes setRect(t_ilm_surface id, bool dest, t_ilm_int x, t_ilm_int y, t_ilm_int w, t_ilm_int h)
{
    // A size of zero is accepted. Setting the same rectangle twice before a commit keeps the later
    // one.
    if (w < 0 || h < 0)
        return ILM_ERROR_INVALID_ARGUMENTS;
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_initialized)
        return ILM_ERROR_ON_CONNECTION;
    screeninspect::SurfaceChange& c = pending(id);
    int* r = dest ? c.dest : c.src;
    r[0] = x, r[1] = y, r[2] = w, r[3] = h;
    (dest ? c.destSet : c.srcSet) = true;
    return ILM_SUCCESS;
}

} // namespace

extern "C"
{

    ilmErrorTypes ilm_init(void)
    {
        std::lock_guard<std::mutex> g(g_lock);
        // A negative count means that the screen could not be opened; a screen with no displays
        // still counts as a connection.
        if (screeninspect::displayCount() < 0)
            return ILM_ERROR_ON_CONNECTION;
        g_initialized = true;
        return ILM_SUCCESS;
    }

    t_ilm_bool ilm_isInitialized(void)
    {
        std::lock_guard<std::mutex> g(g_lock);
        return g_initialized ? ILM_TRUE : ILM_FALSE;
    }

    ilmErrorTypes ilm_surfaceSetDestinationRectangle(t_ilm_surface surfaceId, t_ilm_int x, t_ilm_int y, t_ilm_int width,
                                                     t_ilm_int height)
    {
        return setRect(surfaceId, true, x, y, width, height);
    }

    ilmErrorTypes ilm_surfaceSetSourceRectangle(t_ilm_surface surfaceId, t_ilm_int x, t_ilm_int y, t_ilm_int width,
                                                t_ilm_int height)
    {
        return setRect(surfaceId, false, x, y, width, height);
    }

    ilmErrorTypes ilm_surfaceSetVisibility(t_ilm_surface surfaceId, t_ilm_bool newVisibility)
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_initialized)
            return ILM_ERROR_ON_CONNECTION;
        screeninspect::SurfaceChange& c = pending(surfaceId);
        c.visSet = true;
        c.visible = newVisibility != 0;
        return ILM_SUCCESS;
    }

    ilmErrorTypes ilm_commitChanges(void)
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_initialized)
            return ILM_ERROR_ON_CONNECTION;
        // On failure the list is kept, so the same changes go out again with the next commit.
        if (!screeninspect::commitSurfaces(g_pending))
            return ILM_FAILED;
        g_pending.clear();
        return ILM_SUCCESS;
    }

    ilmErrorTypes ilm_destroy(void)
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_initialized)
            return ILM_FAILED;
        g_initialized = false;
        g_pending.clear();
        return ILM_SUCCESS;
    }

} // extern "C"
