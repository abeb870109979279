/* iowatch: the command front end of the file-call events; toolhub delivers
 * its commands ("help") to the library inside the host. */
#include <toolhub/toolhub_client_cmd.h>

int main(int argc, char** argv)
{
    toolhub_lib_exec("iowatch", argc, argv);
    return 0;
}
