#include <vidin/CaptureLib.hpp>
#include <drvlog/Log.hpp>

#include <dlfcn.h>

#include <cstring>

int capturelib_load(CaptureLib* lib, const char* path)
{
    std::memset(lib, 0, sizeof *lib);
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h)
    {
        const char* why = dlerror();
        logError("dlopen('%s') failed: %s\n", path, why ? why : "");
        return -1;
    }
    static const char* const kNames[] = {
        "capture_create_context", "capture_destroy_context", "capture_is_property",    "capture_update",
        "capture_set_property_i", "capture_set_property_p",  "capture_get_property_i", "capture_get_property_p",
        "capture_get_frame",      "capture_release_frame",
    };
    void* syms[10];
    for (int i = 0; i < 10; ++i)
    {
        syms[i] = dlsym(h, kNames[i]);
        if (!syms[i])
        {
            logError("unresolved symbol '%s' in '%s'\n", kNames[i], path);
            dlclose(h);
            return -1;
        }
    }
    lib->handle = h;
    lib->capture_create_context = (capture_create_context_t)syms[0];
    lib->capture_destroy_context = (capture_destroy_context_t)syms[1];
    lib->capture_is_property = (capture_is_property_t)syms[2];
    lib->capture_update = (capture_update_t)syms[3];
    lib->capture_set_property_i = (capture_set_property_i_t)syms[4];
    lib->capture_set_property_p = (capture_set_property_p_t)syms[5];
    lib->capture_get_property_i = (capture_get_property_i_t)syms[6];
    lib->capture_get_property_p = (capture_get_property_p_t)syms[7];
    lib->capture_get_frame = (capture_get_frame_t)syms[8];
    lib->capture_release_frame = (capture_release_frame_t)syms[9];
    return 0;
}

void capturelib_unload(CaptureLib* lib)
{
    if (lib && lib->handle)
        dlclose(lib->handle);
    if (lib)
        std::memset(lib, 0, sizeof *lib);
}
