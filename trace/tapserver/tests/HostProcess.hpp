// tapserverd in a test's world, on a free port, and tools connecting to it.
#ifndef TAPSERVER_TESTS_HOSTPROCESS_HPP
#define TAPSERVER_TESTS_HOSTPROCESS_HPP

#include <plat/test/World.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

// The host once it serves, its tool port in *port; nullptr when it did not
// come up.
inline std::unique_ptr<plat::test::Process> startHost(plat::test::World& world, const std::vector<std::string>& env,
                                                      int* port)
{
    auto server = world.spawn("local", {plat::test::World::binary("tapserverd"), "-p", "0"}, env);
    std::string line;
    if (!server->expect("port ", &line) || !server->expect("ready"))
    {
        return nullptr;
    }
    *port = std::stoi(line.substr(5));
    return server;
}

// A TCP connection to port on the loopback (-1 on failure); a receive
// buffer of rcvbuf bytes when not 0.
inline int connectTo(int port, int rcvbuf = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    if (rcvbuf != 0)
    {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

#endif
