/* A plug-in without plugin_cb_set_callback_function. */
#include <toolhub/toolhub_plugin.h>

int plugin_cb_main(toolhub_plugin_args* args)
{
    (void)args;
    return 0;
}
