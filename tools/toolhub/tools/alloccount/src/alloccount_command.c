/* alloccount: the command front end of the allocation accounting; toolhub
 * delivers its commands to the library inside the host. */
#include <toolhub/toolhub_client_cmd.h>

int main(int argc, char** argv)
{
    toolhub_lib_exec("alloccount", argc, argv);
    return 0;
}
