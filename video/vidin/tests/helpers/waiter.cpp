// A client that waits for a status change on the driver's node and prints
// what it got: "result <error> <port> <event>". An argument bounds the wait
// (milliseconds).
#include <vidin/DevCtl.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int fd = plat_open("/dev/vidin", O_RDWR);
    if (fd < 0)
    {
        std::printf("result open\n");
        return 1;
    }
    if (argc > 1)
    {
        const uint64_t ns = std::strtoull(argv[1], nullptr, 10) * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
    }
    int32_t w[2] = {0, 3};
    const int rc = plat_devctl(fd, (int)DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, w, sizeof w, nullptr);
    std::printf("result %d %d %d\n", rc, w[0], w[1]);
    std::fflush(stdout);
    plat_close(fd);
    return 0;
}
