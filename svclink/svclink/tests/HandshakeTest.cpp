// The byte forms of connection set-up against vectors written out here.
#include <svclink/DSIHandshake.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Spells out the expected bytes word by word and compares them with what the handshake builders
// write, so a change of layout, byte order or length fails here. The vectors start as zeros, which
// means that words not set explicitly are expected to be zero as well. A second test covers the
// reading side and the shortest body it accepts.
SPartyID const kHandshakeServer = {0x11223344u, 0x55667788u};
// All bytes of the two parties differ, so swapped words, swapped parties or a wrong byte order
// cannot go unnoticed.
SPartyID const kHandshakeClient = {0x01020304u, 0x0A0B0C0Du};

// A little-endian word at byte i of the vector.
void putWord(std::vector<unsigned char>& v, std::size_t i, std::uint32_t w)
{
    // Shifting keeps the result independent of the host's byte order: 0x200 becomes 00 02 00 00.
    for (int k = 0; k < 4; ++k)
        v[i + static_cast<std::size_t>(k)] = static_cast<unsigned char>(w >> (8 * k));
}

// The header of protocol 4.0 between kHandshakeServer and kHandshakeClient.
std::vector<unsigned char> handshakeBytes(std::uint32_t cmd, std::uint32_t length, std::size_t total)
{
    // The header takes 40 bytes, so total is 40 plus length when the body follows. The words at 28
    // and 36 are left at zero.
    std::vector<unsigned char> v(total, 0u);
    putWord(v, 0, 0x200u);
    putWord(v, 4, 4u); // major 4, minor 0
    putWord(v, 8, kHandshakeServer.low);
    putWord(v, 12, kHandshakeServer.high);
    putWord(v, 16, kHandshakeClient.low);
    putWord(v, 20, kHandshakeClient.high);
    putWord(v, 24, cmd);
    putWord(v, 32, length);
    return v;
}

TEST(Handshake, FormsAsTheyGoOnTheWire)
{
    unsigned char out[64];
    DSI::ConnectRequestInfo info;
    info.masterChid = 7u;
    info.subChid = 8u;
    info.pid = 0x1234u;
    info.nd = 2u;
    std::vector<unsigned char> channel = handshakeBytes(9u, 16u, 56u);
    putWord(channel, 40, 7u);
    putWord(channel, 44, 8u);
    putWord(channel, 48, 0x1234u);
    putWord(channel, 52, 2u);
    // Each builder returns the number of bytes written, and the vector made from it also fails the
    // comparison when only the length is wrong.
    unsigned n = DSI::buildChannelConnectRequest(out, kHandshakeServer, kHandshakeClient, info);
    EXPECT_EQ(channel, std::vector<unsigned char>(out, out + n)) << "channel";

    std::vector<unsigned char> tcp = handshakeBytes(9u, 8u, 48u);
    putWord(tcp, 40, 0x7F000501u);
    // The port fills a whole word in little-endian order: 40001 is 0x9C41 and goes out as 41 9C 00
    // 00.
    putWord(tcp, 44, 40001u);
    n = DSI::buildTCPConnectRequest(out, kHandshakeServer, kHandshakeClient, 0x7F000501u, 40001u);
    EXPECT_EQ(tcp, std::vector<unsigned char>(out, out + n)) << "tcp request";

    // The answer has no header, just two words; a refusal has the same form with both at zero.
    std::vector<unsigned char> answer(8u, 0u);
    putWord(answer, 0, 0x7F000601u);
    putWord(answer, 4, 5555u);
    n = DSI::buildTCPConnectAnswer(out, 0x7F000601u, 5555u);
    EXPECT_EQ(answer, std::vector<unsigned char>(out, out + n)) << "tcp answer";
    n = DSI::buildTCPConnectRefusal(out);
    EXPECT_EQ(std::vector<unsigned char>(8u, 0u), std::vector<unsigned char>(out, out + n)) << "refusal";

    std::vector<unsigned char> ipc4 = handshakeBytes(9u, 4u, 44u);
    putWord(ipc4, 40, 3u);
    n = DSI::buildIPCConnectRequest(out, kHandshakeServer, kHandshakeClient, 3u, false);
    EXPECT_EQ(ipc4, std::vector<unsigned char>(out, out + n)) << "ipc request, 4-byte body";
    std::vector<unsigned char> ipc8 = handshakeBytes(9u, 8u, 48u);
    putWord(ipc8, 40, 3u);
    // Any byte the builder skips would show as 0xEE, above all bytes 44 to 47 after the channel,
    // which must be zero.
    std::memset(out, 0xEE, sizeof out);
    n = DSI::buildIPCConnectRequest(out, kHandshakeServer, kHandshakeClient, 3u, true);
    EXPECT_EQ(ipc8, std::vector<unsigned char>(out, out + n)) << "ipc request, 8-byte body";

    // The answer is derived from the request's header: the parties keep their places, while the
    // command changes from 9 to 99.
    DSI::MessageHeader request = DSI::handshakeHeader(9u, kHandshakeServer, kHandshakeClient, 8u);
    std::vector<unsigned char> reply = handshakeBytes(99u, 8u, 48u);
    putWord(reply, 40, 12u);
    n = DSI::buildIPCConnectAnswer(out, request, 12u, true);
    EXPECT_EQ(reply, std::vector<unsigned char>(out, out + n)) << "ipc answer";
}

TEST(Handshake, IPCInformationOfAtLeastFourBytes)
{
    unsigned char const body[8] = {5, 0, 0, 0, 0, 0, 0, 0};
    struct
    {
        unsigned length;
        bool ok;
    } const cases[] = {{0u, false}, {3u, false}, {4u, true}, {8u, true}};
    for (auto const& c : cases)
    {
        // The 99 shows whether info was touched: a refused length such as 3 must leave it, while 4
        // and 8 both read 5 from the first word.
        DSI::IPCConnectRequestInfo info = {99u};
        EXPECT_EQ(c.ok, DSI::readIPCConnectInfo(body, c.length, info)) << c.length;
        EXPECT_EQ(c.ok ? 5u : 99u, info.ipcChannel) << c.length;
    }
}
} // namespace
