// The shared TCP framing against bytes written by the test: messages in one
// write, headers in pieces, segments joined, lengths and versions refused.
#include <svclink/DSIFrameReader.hpp>

#include <corekit_net/ZyIODispatcher.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Drives a CDSIFrameReader over a connected local socket pair: the test writes raw frames at one
// end, and the reader at the other end reports to a Collector. A table gives for each case the
// chunks to write, the version policy and the messages or error expected. Every case gets its own
// sockets, reactor, collector and reader, so a refused stream cannot affect the next one. The
// reactor runs in the test's own thread, so the collected vectors need no lock.
CZyTraceScopeDef gsTraceServerScopeDef_frame_reader_test_global("frame_reader_test", "global");

namespace
{
// Has to stay below the definition it is built from, because statics of one file are initialised
// in the order they are written.
CZyTraceScope const sFrameTestTrace(gsTraceServerScopeDef_frame_reader_test_global);

// The length is given separately from any body, so a case can announce bytes that it never sends.
std::string frameHeader(std::uint32_t cmd, std::uint32_t flags, std::uint32_t length, std::uint16_t minor = 0u)
{
    DSI::MessageHeader h;
    h.majorVersion = 4u;
    h.minorVersion = minor;
    h.cmd = cmd;
    h.flags = flags;
    h.packetLength = length;
    h.serverID = DSI::party(7u, 8u);
    h.clientID = DSI::party(9u, 10u);
    return std::string(reinterpret_cast<char const*>(&h), sizeof h);
}

// The announced length always matches the body here. Flag value 1 marks a segment that has a
// successor.
std::string frame(std::uint32_t cmd, std::string const& body, std::uint32_t flags = 0u, std::uint16_t minor = 0u)
{
    return frameHeader(cmd, flags, static_cast<std::uint32_t>(body.size()), minor) + body;
}

struct Seen
{
    std::uint32_t cmd;
    std::uint32_t flags;
    std::string body;
};

class Collector : public CDSIFrameReader::IHandler
{
public:
    // The handler owns the body and has to release it with std::free, after copying it. For a
    // joined message the header must carry the total length: segments of 4000, 4000 and 3 bytes
    // arrive as one message with packetLength 8003.
    bool handleFrameMessage(DSI::MessageHeader const& header, unsigned char* body, unsigned length) override
    {
        messages.push_back(Seen{header.cmd, header.flags, std::string(reinterpret_cast<char const*>(body), length)});
        EXPECT_EQ(length, header.packetLength);
        std::free(body);
        return true;
    }
    // Both vectors grow together, so reasons[i] belongs to errors[i] even when no reason was
    // given.
    void handleFrameError(ZyIO::error_code ec, char const* why) override
    {
        errors.push_back(ec);
        reasons.push_back(why != nullptr ? why : "");
    }
    std::vector<Seen> messages;
    std::vector<ZyIO::error_code> errors;
    std::vector<std::string> reasons;
};

struct FrameCase
{
    char const* name;
    CDSIFrameReader::VersionPolicy policy;
    std::vector<std::string> chunks; // written one by one, a reactor round after each
    bool closeAfter;
    std::vector<std::uint32_t> commands; // of the messages handed over, in order
    std::vector<std::string> bodies;
    char const* error; // part of the reason of the one error, or null for none
};
} // namespace

TEST(FrameReader, CasesFromAPeer)
{
    // Stays below the segment limit of 4056, so one copy fits a segment while two joined copies
    // exceed it.
    std::string const big(4000u, 'x');
    // This is the whole frame of 45 bytes, a 40-byte header and "hello". Cut at 10 and 35, its
    // last piece carries the final 5 header bytes together with the body.
    std::string const header = frame(7u, "hello");
    // Lengths that are too large are sent as a bare header, so the reader has to refuse them
    // before any body arrives. A length of 0 is valid for a complete message but not for a segment
    // that continues another.
    FrameCase const cases[] = {
        {"two messages in one write",
         CDSIFrameReader::VERSION_DROP,
         {frame(7u, "one") + frame(8u, "two")},
         false,
         {7u, 8u},
         {"one", "two"},
         nullptr},
        {"header in pieces",
         CDSIFrameReader::VERSION_DROP,
         {header.substr(0, 10), header.substr(10, 25), header.substr(35)},
         false,
         {7u},
         {"hello"},
         nullptr},
        {"three segments joined",
         CDSIFrameReader::VERSION_DROP,
         {frame(7u, big, 1u), frame(7u, big, 1u), frame(7u, "end")},
         false,
         {7u},
         {big + big + "end"},
         nullptr},
        {"empty body", CDSIFrameReader::VERSION_DROP, {frame(10u, "")}, false, {10u}, {""}, nullptr},
        {"segment above 4056",
         CDSIFrameReader::VERSION_DROP,
         {frameHeader(7u, 0u, 4057u)},
         false,
         {},
         {},
         "segment length 4057"},
        {"segment of 4097",
         CDSIFrameReader::VERSION_SKIP_BODY,
         {frameHeader(7u, 0u, 4097u)},
         false,
         {},
         {},
         "segment length 4097"},
        {"version 4.1 skipped with its body",
         CDSIFrameReader::VERSION_SKIP_BODY,
         {frame(7u, big, 0u, 1u) + frame(8u, "next")},
         false,
         {8u},
         {"next"},
         nullptr},
        {"version 4.1 drops the connection",
         CDSIFrameReader::VERSION_DROP,
         {frame(7u, "a", 0u, 1u)},
         false,
         {},
         {},
         "bad protocol version 4.1"},
        {"empty continuation",
         CDSIFrameReader::VERSION_DROP,
         {frame(7u, "a", 1u) + frameHeader(7u, 0u, 0u)},
         false,
         {},
         {},
         "continuation segment of 0 bytes"},
        {"end of stream", CDSIFrameReader::VERSION_DROP, {frame(7u, "last")}, true, {7u}, {"last"}, ""},
    };
    for (FrameCase const& c : cases)
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        ZyIO::Dispatcher reactor(8);
        ZyIO::StreamSocket<ZyIO::IPv4::Endpoint> socket(&reactor, fds[0]);
        Collector seen;
        // Declared after the socket and the collector it is given, so it is destroyed before them.
        CDSIFrameReader reader(socket, seen, c.policy, sFrameTestTrace);
        reader.resume();
        std::size_t const expected = c.commands.size() + (c.error != nullptr ? 1u : 0u);
        for (std::string const& chunk : c.chunks)
        {
            ASSERT_EQ(static_cast<long>(chunk.size()), ::send(fds[1], chunk.data(), chunk.size(), 0)) << c.name;
            // A round after each write lets the reader meet the pieces separately; written back to
            // back they could be read as one.
            reactor.poll(-1);
        }
        if (c.closeAfter)
            ::close(fds[1]);
        // Has no bound of its own: a message or error that never comes shows as a hanging test,
        // not as a failed expectation.
        while (seen.messages.size() + seen.errors.size() < expected)
            reactor.poll(-1);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the
        // expected count.
        ASSERT_EQ(c.commands.size(), seen.messages.size()) << c.name;
        for (std::size_t i = 0; i < c.commands.size(); ++i)
        {
            EXPECT_EQ(c.commands[i], seen.messages[i].cmd) << c.name;
            // Segments being joined carry this flag, but the message handed over is complete and
            // must not.
            EXPECT_EQ(0u, seen.messages[i].flags & DSI::FLAG_MORE_SEGMENTS) << c.name;
            // Compared as a plain condition, so a mismatch does not print bodies of up to 8003
            // bytes.
            EXPECT_TRUE(c.bodies[i] == seen.messages[i].body) << c.name;
        }
        if (c.error == nullptr)
        {
            EXPECT_TRUE(seen.errors.empty()) << c.name;
        }
        else
        {
            ASSERT_EQ(1u, seen.errors.size()) << c.name;
            // Only a close by the peer reports the end of the stream; every refusal by the reader
            // itself is ERROR_OTHER and is told apart by its reason.
            EXPECT_EQ(c.closeAfter ? ZyIO::ERROR_END_OF_STREAM : ZyIO::ERROR_OTHER, seen.errors[0]) << c.name;
            EXPECT_NE(std::string::npos, seen.reasons[0].find(c.error)) << c.name << ": " << seen.reasons[0];
        }
        if (!c.closeAfter)
            ::close(fds[1]);
    }
}
