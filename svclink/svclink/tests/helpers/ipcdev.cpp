// Writes one message with the IPC device functions, in a process of its own
// so that DSI_IPC_PATH_TEMPLATE is read afresh: "write CHANNEL TEXT" prints
// "ok BYTES" or "error ERRNO".
#include <svclink/DSIIPC.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: %s write CHANNEL TEXT\n", argv[0]);
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "write") != 0)
    {
        std::fprintf(stderr, "usage: %s write CHANNEL TEXT\n", argv[0]);
        return 2;
    }
    int const fd = dsi_ipc_open(std::atoi(argv[2]), DSI_IPC_O_WRITE);
    int const n = fd < 0 ? -1 : dsi_ipc_write(fd, argv[3], static_cast<int>(std::strlen(argv[3])), -1);
    if (n < 0)
        std::printf("error %d\n", errno);
    else
        std::printf("ok %d\n", n);
    dsi_ipc_close(fd);
    return n < 0 ? 1 : 0;
}
