// A unit server: prints "pid P chid C", then answers each message with its
// own bytes ("short" answers "ok" only; a connect request of the
// service-interface form is printed with its addressing).
#include <plat/neutrino.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    int const chid = plat_channel_create(0);
    if (chid < 0)
    {
        perror("echo: channel");
        return 1;
    }
    printf("pid %d chid %d\n", static_cast<int>(getpid()), chid);
    fflush(stdout);
    std::vector<std::uint8_t> buf(2u << 20);
    for (;;)
    {
        struct plat_msg_info info;
        int const rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &info);
        if (rcvid <= 0)
        {
            continue;
        }
        std::size_t const n = static_cast<std::size_t>(info.msglen);
        if (n >= 4 && std::memcmp(buf.data(), "short", n < 5 ? n : 5) == 0)
        {
            plat_msg_reply(rcvid, 0, "ok", 2);
            continue;
        }
        std::uint32_t cmd = 0;
        if (n >= 56)
        {
            std::memcpy(&cmd, buf.data() + 24, 4);
        }
        if (cmd == 9)
        {
            std::int32_t w[4];
            std::memcpy(w, buf.data() + 40, sizeof w);
            printf("connect master=%d sub=%d pid=%d nd=%d\n", w[0], w[1], w[2], w[3]);
            fflush(stdout);
        }
        plat_msg_reply(rcvid, static_cast<long>(n), buf.data(), n);
    }
}
