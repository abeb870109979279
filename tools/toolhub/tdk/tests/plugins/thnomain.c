/* A plug-in without plugin_cb_main. */
#include <toolhub/toolhub_plugin.h>

int plugin_cb_set_callback_function(int32_t type, toolhub_any_cb fn)
{
    (void)type;
    (void)fn;
    return 0;
}
