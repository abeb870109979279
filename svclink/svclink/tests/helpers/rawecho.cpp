// Replies to every message with its own bytes: the bare platform round trip
// that the service-interface benchmarks are compared against.
#include <plat/neutrino.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        std::printf("usage: %s (prints \"chid <id> pid <pid>\", then echoes messages)\n", argv[0]);
        return std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    int const chid = plat_channel_create(0);
    if (chid < 0)
        return 1;
    std::printf("chid %d pid %d\n", chid, static_cast<int>(getpid()));
    std::fflush(stdout);
    std::vector<char> buf(128 * 1024);
    for (;;)
    {
        struct plat_msg_info info;
        int const rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &info);
        if (rcvid <= 0)
            continue;
        plat_msg_reply(rcvid, 0, buf.data(), static_cast<std::size_t>(info.msglen));
    }
}
