// A unit client of a channel: each stdin line "send TEXT DST" or
// "pulse CODE VALUE" goes to the channel given as PID CHID, or to the server
// of an interface found through the name registry (--registry NAME); the
// outcome is printed as "status S errno E reply R".
#include <plat/neutrino.h>
#include <sbclient/SBClient.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        return 2;
    }
    int nd = 0, pid = atoi(argv[1]), chid = atoi(argv[2]);
    if (std::strcmp(argv[1], "--registry") == 0)
    {
        SConnectionInfo info{};
        int const h = SBOpen(nullptr);
        if (h < 0 || SBAttachInterface(h, argv[2], 1, 0, &info) != 0)
        {
            printf("no interface %s\n", argv[2]);
            return 1;
        }
        nd = static_cast<int>(info.nd);
        pid = info.pid;
        chid = info.chid;
        printf("found nd=%d pid=%d chid=%d\n", nd, pid, chid);
    }
    int const coid = plat_connect_attach(static_cast<std::uint32_t>(nd), pid, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
    {
        perror("client: attach");
        return 1;
    }
    printf("attached\n");
    fflush(stdout);
    char line[4096];
    while (fgets(line, sizeof line, stdin) != nullptr)
    {
        char what[16] = {0};
        char text[2048] = {0};
        long n = 0;
        if (sscanf(line, "%15s %2047s %ld", what, text, &n) < 2)
        {
            continue;
        }
        if (std::strcmp(what, "pulse") == 0)
        {
            int const r = plat_msg_send_pulse(coid, 10, atoi(text), n);
            printf("pulse %d\n", r);
        }
        else
        {
            std::vector<char> reply(static_cast<std::size_t>(n) + 1, '#');
            errno = 0;
            long const r = plat_msg_send(coid, text, std::strlen(text), reply.data(), static_cast<std::size_t>(n));
            int const e = r < 0 ? errno : 0;
            reply[static_cast<std::size_t>(n)] = 0;
            printf("status %ld errno %d reply %s\n", r, e, reply.data());
        }
        fflush(stdout);
    }
    return 0;
}
