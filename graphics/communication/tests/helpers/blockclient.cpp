// Block-queue clients for the tests: communication_blockclient <name> [count].
// Opens count clients ("open <k> ok <id>" or "open <k> failed" each), then
// answers commands on stdin for the first one:
//   send <text>       a block with text: "pushed"
//   flood <n> <text>  queues one block n times: "pushed <i>" after each
//   commit            "committed"
//   pop               the next block for the client: "block <text>"
//   close             closes every client: "closed"
#include <communication/BlockShmemClient.hpp>

#include <cstdlib>
#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using communication::BlockShmemClient;

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: communication_blockclient <name> [count]" << std::endl;
        return 2;
    }
    const int count = argc == 3 ? atoi(argv[2]) : 1;
    std::vector<std::unique_ptr<BlockShmemClient>> clients;
    for (int k = 0; k < count; ++k)
    {
        auto client = std::make_unique<BlockShmemClient>();
        if (client->open(argv[1]))
        {
            std::cout << "open " << k << " ok " << client->id() << std::endl;
            clients.push_back(std::move(client));
        }
        else
        {
            std::cout << "open " << k << " failed" << std::endl;
        }
    }
    BlockShmemClient* const first = clients.empty() ? nullptr : clients.front().get();
    std::string line;
    while (first && std::getline(std::cin, line))
    {
        if (line.rfind("send ", 0) == 0)
        {
            char* block = static_cast<char*>(first->allocateMessage());
            if (!block)
            {
                std::cout << "noblock" << std::endl;
                continue;
            }
            strncpy(block, line.c_str() + 5, 2047);
            std::cout << (first->pushMessage(block) ? "pushed" : "refused") << std::endl;
        }
        else if (line.rfind("flood ", 0) == 0)
        {
            char* text = nullptr;
            const long n = strtol(line.c_str() + 6, &text, 10);
            char* block = static_cast<char*>(first->allocateMessage());
            if (!block)
            {
                std::cout << "noblock" << std::endl;
                continue;
            }
            strncpy(block, *text ? text + 1 : "", 2047);
            for (long i = 1; i <= n; ++i)
            {
                first->pushMessage(block);
                std::cout << "pushed " << i << std::endl;
            }
        }
        else if (line == "commit")
        {
            first->commit();
            std::cout << "committed" << std::endl;
        }
        else if (line == "pop")
        {
            char* block = static_cast<char*>(first->popMessage());
            std::cout << "block " << (block ? std::string(block, strnlen(block, 2048)) : "none") << std::endl;
            first->releaseMessage(block);
        }
        else if (line == "close")
        {
            for (auto& client : clients)
            {
                client->close();
            }
            std::cout << "closed" << std::endl;
        }
    }
    return 0;
}
