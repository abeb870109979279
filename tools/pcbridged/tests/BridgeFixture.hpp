// A world with a running pcbridged and raw PC-side sockets.
#pragma once

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pcbtest
{
typedef std::vector<std::uint8_t> Bytes;

inline std::string pc()
{
    return plat::test::World::binary("pcbridge-pc");
}

void le32(Bytes& b, std::size_t at, std::uint32_t v);
std::uint32_t rd32(Bytes const& b, std::size_t at);
Bytes frame(Bytes const& payload);
Bytes opening(std::uint16_t kind, std::uint32_t node, std::int32_t pid, std::int32_t chid);
Bytes msgHeader(std::int32_t src, std::int32_t dst);

// A TCP connection to 127.0.0.1:port, from the given local address.
int connectTo(int port, char const* from = nullptr);
bool sendBytes(int fd, Bytes const& b);
// One frame's payload; false when the connection closed first.
bool readFrame(int fd, Bytes& payload, int timeoutMs = 10000);
// True once path opens (a served path coming up).
bool waitForPath(char const* path);
// True when the peer closes within timeoutMs without sending a byte.
bool closedWithoutData(int fd, int timeoutMs);

class PcBridgeDaemon : public ::testing::Test
{
protected:
    void SetUp() override;
    void start(std::vector<std::string> extra = {}, std::vector<std::string> env = {});
    std::unique_ptr<plat::test::Process> spawn(std::vector<std::string> argv);
    // A unit echo server: its pid and chid.
    std::unique_ptr<plat::test::Process> echoServer(int* pid, int* chid);
    std::string status();
    bool slogHas(std::string const& text);
    // Waits (bounded) for a system-log line holding text.
    bool waitForSlog(std::string const& text);

    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> daemon;
    int connPort = 0, chanPort = 0, resPort = 0, cmdPort = 0;
};
} // namespace pcbtest
