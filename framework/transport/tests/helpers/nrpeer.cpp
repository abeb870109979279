// Another process at the name registry: registers a name or attaches to
// one, says so on stdout and stays until stdin closes or it is killed.
#include <sbclient/SBClient.h>

#include <cstdio>
#include <cstring>
#include <string>

// Exit status is 0 for help or once stdin has ended, 1 when a registry call fails, 2 for wrong
// arguments.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: nrpeer register|attach NAME\n");
        return 0;
    }
    // The count is tested first, so argv[1] and argv[2] exist below; past this check, anything but
    // "register" is "attach".
    if (argc != 3 || (std::strcmp(argv[1], "register") != 0 && std::strcmp(argv[1], "attach") != 0))
    {
        std::fprintf(stderr, "nrpeer: expected register|attach NAME\n");
        return 2;
    }
    int const handle = SBOpen("/srv/nameregistry");
    if (handle < 0)
    {
        std::printf("failed open\n");
        std::fflush(stdout);
        return 1;
    }
    if (std::strcmp(argv[1], "register") == 0)
    {
        SPartyID server;
        if (SBRegisterInterface(handle, argv[2], 1, 0, 1, &server) != 0)
        {
            std::printf("failed register\n");
            std::fflush(stdout);
            return 1;
        }
        // The low word comes first: low 81, high 0 prints "registered 81 0".
        std::printf("registered %u %u\n", server.low, server.high);
    }
    else
    {
        SConnectionInfo info;
        if (SBAttachInterface(handle, argv[2], 1, 0, &info) != 0)
        {
            std::printf("failed attach\n");
            std::fflush(stdout);
            return 1;
        }
        std::printf("attached %u %u\n", info.clientId.low, info.clientId.high);
    }
    // A piped stdout is fully buffered; unflushed, the line would stay here while the loop below
    // blocks.
    std::fflush(stdout);
    char line[64];
    // Input is discarded; only end of file or a read error leads on to the close.
    while (std::fgets(line, sizeof line, stdin) != nullptr)
    {
    }
    SBClose(handle);
    return 0;
}
