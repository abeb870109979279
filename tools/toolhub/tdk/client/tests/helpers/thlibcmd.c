/* The command program of a test preload library "thlib". */
#include <toolhub/toolhub_client_cmd.h>

int main(int argc, char** argv)
{
    toolhub_lib_exec("thlib", argc, argv);
    return 0;
}
