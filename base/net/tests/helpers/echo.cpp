// A blocking echo peer for the reactor tests: listens on 127.0.0.1 (port
// chosen by the system), prints "port <n>" on standard output, serves one
// client through a socket stream until it closes, then exits 0.
#include <corekit_net/ZySocketServer.hpp>
#include <corekit_net/ZySocketStream.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: %s\n  echoes one TCP client on 127.0.0.1, printing the port first\n", argv[0]);
        return 0;
    }
    if (argc > 1)
    {
        std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[1]);
        return 64;
    }
    CZySocketServer server(0, true);
    if (!server.bindAndListen("127.0.0.1", 1))
    {
        std::perror("bindAndListen");
        return 1;
    }
    std::printf("port %d\n", server.getBoundPort());
    std::fflush(stdout);
    CZySocket* client = server.acceptClient(5000);
    if (client == nullptr)
    {
        std::fprintf(stderr, "no client\n");
        return 2;
    }
    CZySocketStream stream(*client);
    stream.setUnformattedIO(true);
    unsigned char buffer[256];
    for (;;)
    {
        if (!stream.waitToRead(5000))
        {
            std::fprintf(stderr, "client went quiet\n");
            return 3;
        }
        unsigned int const n = stream.read(buffer, sizeof(buffer));
        if (n == 0)
        {
            break;
        }
        if (stream.write(buffer, n) != n)
        {
            std::fprintf(stderr, "write failed: %#x\n", stream.getFailure());
            return 4;
        }
    }
    // A clean end: the peer closed, nothing else failed.
    return stream.getFailure() == (CZySocketStream::FAILURE_CONNECTION_LOST | CZySocketStream::FAILURE_READ_INCOMPLETE)
               ? 0
               : 5;
}
