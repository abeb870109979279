// Replies to every message with its own bytes: the bare platform round trip
// that the service-interface benchmarks are compared against. With --relay
// it answers as a service does instead, with platform calls only: a
// receiver thread takes each message, replying to each segment at once
// (a segment whose first byte is 'M' has more after it), and hands the
// whole to a sender thread; the sender sends segments of the same sizes on
// to the channel named on stdin ("to <chid> <pid>"), each a replied send.
#include "RawHandOff.hpp"

#include <plat/neutrino.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
int relay(int chid)
{
    int tochid = -1, topid = -1;
    if (std::scanf("to %d %d", &tochid, &topid) != 2)
        return 2;
    int const coid = plat_connect_attach(0, topid, tochid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        return 1;
    std::printf("relaying\n");
    std::fflush(stdout);
    // One message at a time: the next comes after the last was sent on.
    std::vector<char> buf(64 * 1024);
    std::vector<std::size_t> segments, taking;
    rawhandoff::CHandOff handOff;
    std::thread sender(
        [&]
        {
            std::vector<char> out(buf.size(), 'r');
            for (;;)
            {
                handOff.take();
                // The receiver takes the next message once this one is sent.
                std::vector<std::size_t> const sizes = segments;
                for (std::size_t i = 0; i < sizes.size(); ++i)
                {
                    out[0] = i + 1 < sizes.size() ? 'M' : 'E';
                    plat_msg_send(coid, out.data(), sizes[i], nullptr, 0u);
                }
            }
        });
    for (;;)
    {
        struct plat_msg_info info;
        int const rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &info);
        if (rcvid <= 0)
            continue;
        taking.push_back(static_cast<std::size_t>(info.msglen));
        if (info.msglen < 1 || buf[0] != 'M')
        {
            segments.swap(taking);
            taking.clear();
            handOff.post();
        }
        plat_msg_reply(rcvid, 0, nullptr, 0u);
    }
}
} // namespace

int main(int argc, char** argv)
{
    bool const relaying = argc == 2 && std::strcmp(argv[1], "--relay") == 0;
    if (argc > 1 && !relaying)
    {
        std::printf("usage: %s [--relay] (prints \"chid <id> pid <pid>\", then echoes messages; with --relay reads "
                    "\"to <chid> <pid>\" and sends each message on there)\n",
                    argv[0]);
        return std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    int const chid = plat_channel_create(0);
    if (chid < 0)
        return 1;
    std::printf("chid %d pid %d\n", chid, static_cast<int>(getpid()));
    std::fflush(stdout);
    if (relaying)
        return relay(chid);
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
