// Message-device clients for the tests: communication_rmclient <name> [count].
// Starts count clients ("started <k>" or "failed <k>" each), then answers
// commands on stdin for the first one:
//   write <n>       n bytes "abc...": "wrote <result> <errno name>"
//   send <text>     "wrote <result> <errno name>"
//   read <n>        ResourceManagerClient::read: "read <bytes> <text>"
//   drain <k> <n>   k reads of n bytes: "drained <bytes in all>"
//   burst <k>       k writes of 1 byte: "burst <taken> <refused with EAGAIN>"
//   connect <pid>   the connect command naming pid: "connect <result>"
//   release         the release command alone: "released <result>"
//   stop            stops every client: "stopped"
#include <communication/ResourceManager.hpp>
#include <communication/ResourceManagerClient.hpp>

#include <plat/fd.h>

#include <cerrno>
#include <cstdlib>
#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using communication::ResourceManager;
using communication::ResourceManagerClient;

namespace
{
void wrote(int result, int err)
{
    std::cout << "wrote " << result << " "
              << (result > 0      ? "ok"
                  : err == EAGAIN ? "EAGAIN"
                                  : strerror(err))
              << std::endl;
}
} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc < 2 || argc > 3)
    {
        std::cerr << "usage: communication_rmclient <name> [count]" << std::endl;
        return 2;
    }
    const int count = argc == 3 ? atoi(argv[2]) : 1;
    std::vector<std::unique_ptr<ResourceManagerClient>> clients;
    for (int k = 0; k < count; ++k)
    {
        auto client = std::make_unique<ResourceManagerClient>(argv[1]);
        const bool started = client->start();
        std::cout << (started ? "started " : "failed ") << k << std::endl;
        clients.push_back(std::move(client));
    }
    ResourceManagerClient& first = *clients.front();
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.rfind("write ", 0) == 0)
        {
            std::string data(static_cast<size_t>(atoi(line.c_str() + 6)), '\0');
            for (size_t i = 0; i < data.size(); ++i)
            {
                data[i] = static_cast<char>('a' + i % 26);
            }
            errno = 0;
            const int result = first.write(data.data(), static_cast<uint32_t>(data.size()));
            wrote(result, errno);
        }
        else if (line.rfind("send ", 0) == 0)
        {
            errno = 0;
            const int result = first.write(line.c_str() + 5, static_cast<uint32_t>(line.size() - 5));
            wrote(result, errno);
        }
        else if (line.rfind("read ", 0) == 0)
        {
            std::string buffer(static_cast<size_t>(atoi(line.c_str() + 5)), '\0');
            const int n = first.read(&buffer[0], static_cast<uint32_t>(buffer.size()));
            std::cout << "read " << n << " " << buffer.substr(0, n > 0 ? static_cast<size_t>(n) : 0) << std::endl;
        }
        else if (line.rfind("drain ", 0) == 0)
        {
            char* rest = nullptr;
            const long reads = strtol(line.c_str() + 6, &rest, 10);
            std::string buffer(static_cast<size_t>(atoi(rest)), '\0');
            long total = 0;
            for (long i = 0; i < reads; ++i)
            {
                total += first.read(&buffer[0], static_cast<uint32_t>(buffer.size()));
            }
            std::cout << "drained " << total << std::endl;
        }
        else if (line.rfind("burst ", 0) == 0)
        {
            const long writes = atol(line.c_str() + 6);
            long taken = 0;
            long refused = 0;
            for (long i = 0; i < writes; ++i)
            {
                errno = 0;
                if (first.write("b", 1) == 1)
                {
                    ++taken;
                }
                else if (errno == EAGAIN)
                {
                    ++refused;
                }
            }
            std::cout << "burst " << taken << " " << refused << std::endl;
        }
        else if (line.rfind("connect ", 0) == 0)
        {
            int32_t request[2] = {static_cast<int32_t>(atoi(line.c_str() + 8)), first.channel()};
            std::cout << "connect "
                      << plat_devctl(first.descriptor(), ResourceManager::kConnectCommand, request, sizeof request,
                                     nullptr)
                      << std::endl;
        }
        else if (line == "release")
        {
            uint32_t value = 1;
            std::cout << "released "
                      << plat_devctl(first.descriptor(), ResourceManager::kReleaseCommand, &value, sizeof value,
                                     nullptr)
                      << std::endl;
        }
        else if (line == "stop")
        {
            for (auto& client : clients)
            {
                client->stop();
            }
            std::cout << "stopped" << std::endl;
        }
    }
    return 0;
}
