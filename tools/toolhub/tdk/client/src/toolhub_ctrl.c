/* The generic front end: the tool is named with --n. */
#include <toolhub/toolhub_client_cmd.h>

int main(int argc, char** argv)
{
    toolhub_plugin_exec("toolhub_ctrl", argc, argv);
    return 0;
}
