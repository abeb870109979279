/* The command program of the test tool thtest. */
#include <toolhub/toolhub_client_cmd.h>

int main(int argc, char** argv)
{
    toolhub_plugin_exec("thtest", argc, argv);
    return 0;
}
