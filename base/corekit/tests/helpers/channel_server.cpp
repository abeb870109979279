// A message server for the message-passing tests. Prints "ready <pid> <chid>"
// and then, by mode:
//   echo: receives one request in two parts (1000 bytes, then the rest with
//         read), checks the byte pattern i % 251, and replies with the
//         request's length and its bytes reversed; then waits for "quit".
//   hang: receives one request and never replies.
#include <corekit/ZyChannelAccess.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "echo";
    const int chid = plat_channel_create(0);
    if (chid < 0)
    {
        std::printf("error channel\n");
        return 1;
    }
    std::printf("ready %d %d\n", static_cast<int>(getpid()), chid);
    std::fflush(stdout);

    std::vector<unsigned char> request(1000);
    _msg_info info;
    const int rcvid = ZyChannelAccess::receive(chid, request.data(), static_cast<int>(request.size()), -1, &info);
    if (rcvid <= 0)
    {
        std::printf("error receive\n");
        return 1;
    }
    if (mode == "hang")
    {
        std::printf("received\n");
        std::fflush(stdout);
        for (;;)
        {
            pause();
        }
    }
    const int total = info.srcmsglen;
    request.resize(static_cast<std::size_t>(total));
    const int rest = ZyChannelAccess::read(rcvid, request.data() + 1000, total - 1000, 1000);
    bool patternOk = rest == total - 1000;
    for (int i = 0; patternOk && i < total; ++i)
    {
        patternOk = request[static_cast<std::size_t>(i)] == static_cast<unsigned char>(i % 251);
    }
    if (!patternOk)
    {
        ZyChannelAccess::errorReply(rcvid, EBADMSG);
    }
    else
    {
        std::vector<unsigned char> answer(request.rbegin(), request.rend());
        ZyChannelAccess::reply(rcvid, total, answer.data(), static_cast<int>(answer.size()));
    }
    std::printf("replied %d %d\n", total, patternOk ? 1 : 0);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr && std::strncmp(line, "quit", 4) != 0)
    {
    }
    plat_channel_destroy(chid);
    return 0;
}
