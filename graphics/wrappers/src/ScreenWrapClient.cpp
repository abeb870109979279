// libscreen_wrap_client: fills the window id map.
#include <gfxwrap/IdMap.hpp>
#include <gfxwrap/screenpatch.h>

#include <communication/ScreenWindowDirIterator.hpp>

#include <unistd.h>

namespace
{

gfxwrap::IdMap g_map("[screen_windowprop_map]", true);
unsigned long g_pid = 0;
char g_name[256] = {};

// Load and unload, after the objects above are made and before they go.
struct Loader
{
    Loader()
    {
        g_pid = static_cast<unsigned long>(getpid());
        communication::getPidNameForId(g_pid, g_name, sizeof g_name);
    }

    ~Loader() { g_map.release(); }
} g_loader;

} // namespace

extern "C" int screenpatch_map_id_string(unsigned long id, unsigned long mappedId)
{
    return g_map.store(g_pid, g_name, static_cast<uint32_t>(id), static_cast<uint32_t>(mappedId));
}
