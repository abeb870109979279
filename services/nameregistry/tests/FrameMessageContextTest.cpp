// Message contexts of the registry links: TCP frames and IPC segments.
#include "FrameMessageContext.hpp"
#include "Job.hpp"
#include "NrTestSupport.hpp"

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace nrtest;

namespace
{
// The announced length is a parameter of its own, not taken from data, so a test can build a
// header that disagrees with the bytes behind it. The header is four words: magic, length, command
// and zero, 16 bytes in all.
Bytes frame(std::uint32_t code, const Bytes& data, std::uint32_t announced)
{
    Bytes f;
    u32(f, SocketMessageContext::kMagic);
    u32(f, announced);
    u32(f, code);
    u32(f, 0);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}
Bytes out(const SocketMessageContext& c)
{
    return Bytes(c.output(), c.output() + c.outputBytes());
}

TEST(SocketMessageContext, CommandsFromASlaveRegistry)
{
    plat::test::World world;
    world.enter();
    Nameregistry core;
    core.init(nullptr, nullptr, "/nonexistent.cfg", 0, false, false);
    auto cc = std::make_shared<ConnectionContext>();
    auto info = std::make_shared<SocketConnectionInfo>(cc, 0x7F000001u, 0x0A000001u);

    const Bytes reg = registerRequest("tcp.If", 1, 0, 9, 4242);
    // The frame is a temporary that is gone after this statement, while handleDevctl runs in the
    // next one, so nothing past construction may depend on that buffer. The size argument counts
    // header and data, 16 + 280, so reg has to be 280 bytes long.
    SocketMessageContext a(info, frame(DCMD_FND_REGISTER_INTERFACE, reg, 280).data(), 16 + 280, -1);
    ASSERT_TRUE(core.handleDevctl(DCMD_FND_REGISTER_INTERFACE, a, *cc));
    // Length 8 and result 0 in the header, then two little-endian words: 0x0007A121 is 500001 and
    // 0x000003E8 is 1000.
    const Bytes want = {'S', 'B', 'R', 'K', 8,    0,    0,    0,    0,    0,    0,    0,
                        0,   0,   0,   0,   0x21, 0xA1, 0x07, 0x00, 0xE8, 0x03, 0x00, 0x00};
    EXPECT_EQ(want, out(a));

    Bytes list;
    version(list);
    u32(list, 5);
    SocketMessageContext b(info, frame(DCMD_FND_GET_INTERFACELIST, list, 8).data(), 16 + 8, -1);
    ASSERT_TRUE(core.handleDevctl(DCMD_FND_GET_INTERFACELIST, b, *cc));
    ASSERT_EQ(16u + 260u, b.outputBytes());
    EXPECT_EQ(260u, word(out(b), 4));
    EXPECT_EQ(0xFFFFFFFFu, word(out(b), 8)); // -1: one record

    // A length field beyond the bytes that came: only those are read.
    Bytes shortFrame = frame(DCMD_FND_ATTACH_INTERFACE, attachRequest("tcp.If", 1, 0), 100000);
    // The size passed here is the real one, while the header announces 100000. The attach must
    // still succeed, with 32 bytes of reply data and result 0.
    SocketMessageContext c(info, shortFrame.data(), shortFrame.size(), -1);
    ASSERT_TRUE(core.handleDevctl(DCMD_FND_ATTACH_INTERFACE, c, *cc));
    EXPECT_EQ(32u, word(out(c), 4));
    EXPECT_EQ(0u, word(out(c), 8));

    // Without data the request cannot be read.
    SocketMessageContext d(info, frame(DCMD_FND_ATTACH_INTERFACE, Bytes(), 0).data(), 16, -1);
    ASSERT_TRUE(core.handleDevctl(DCMD_FND_ATTACH_INTERFACE, d, *cc));
    // handleDevctl still returns true for the unreadable request; the failure travels in the
    // result word at offset 8.
    EXPECT_EQ(static_cast<std::uint32_t>(FNDInternalError), word(out(d), 8));
}

TEST(SocketMessageContext, DeferAndJobFrames)
{
    auto cc = std::make_shared<ConnectionContext>();
    auto info = std::make_shared<SocketConnectionInfo>(cc, 0x0A000002u, 0x0A000001u);
    SocketMessageContext c(info, nullptr, 0, -1);
    c.defer(true);
    EXPECT_EQ(MessageContext::DEFERRED, c.state());
    EXPECT_EQ((Bytes{'S', 'B', 'R', 'K', 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0}), out(c));

    FrameBuffer<512> f;
    Job* failed = Job::create(DCMD_FND_ATTACH_INTERFACE, 1, nullptr, 0, 32);
    failed->status = 5;
    // The job's own status 5 does not appear in the frame: the result word is 12, and the length
    // is 0 although the job was created with 32.
    SocketMessageContext::jobFrame(*failed, f);
    EXPECT_EQ((Bytes{'S', 'B', 'R', 'K', 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}), Bytes(f.data(), f.data() + f.size()));
    Job::destroy(failed);

    Job* list = Job::create(DCMD_FND_GET_INTERFACELIST, 2, nullptr, 0, 520);
    list->retVal = 2; // two records, kept as a count
    // The same buffer is used again, so the second frame must replace the first rather than follow
    // it. At 16 + 520 = 536 bytes it also exceeds the 512 in the buffer's type.
    SocketMessageContext::jobFrame(*list, f);
    ASSERT_EQ(16u + 520u, f.size());
    // The count goes out negated: 2 becomes -2, which is 0xFFFFFFFE as an unsigned word.
    EXPECT_EQ(0xFFFFFFFEu, Wire::getU32(f.data() + 8));
    Job::destroy(list);

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    SocketMessageContext p(info, nullptr, 0, pipefd[1]);
    p.defer(false);
    Job* job = Job::create(DCMD_FND_ATTACH_INTERFACE, 3, nullptr, 0, 0);
    // What goes into the pipe is the job's address, not its contents, so the job has to stay alive
    // until the reader has taken it.
    p.replyJob(*job);
    Job* got = nullptr;
    ASSERT_EQ(static_cast<ssize_t>(sizeof got), read(pipefd[0], &got, sizeof got));
    EXPECT_EQ(job, got); // the whole pointer travels
    Job::destroy(job);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST(IPCMessageContext, HeaderSessionAndSegments)
{
    auto cc = std::make_shared<ConnectionContext>();
    auto info = std::make_shared<IPCConnectionInfo>(cc, -1);
    EXPECT_FALSE(info->isLocalPeer());
    EXPECT_EQ(0xFFFFFFFFu, info->peer());

    Bytes msg;
    u32(msg, DCMD_FND_GET_IPC_CHANNEL);
    u32(msg, 4);
    u32(msg, 0);
    u32(msg, 0);
    u32(msg, 0x1111);
    u32(msg, 0x2222);
    version(msg);
    IPCMessageContext c(info, msg.data(), msg.size(), -1, 0x1111, 0x2222);
    std::uint8_t buf[296];
    // Only the 4 bytes after the 24-byte header count as the request, however large the buffer is.
    EXPECT_EQ(4, c.readRequest(buf, 296));
    c.finish(FNDNoIpcChannel);
    // Unlike the TCP frame, the result is the first word here. The session words 0x1111 and 0x2222
    // come back at offsets 16 and 20.
    EXPECT_EQ((Bytes{13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 0, 0, 0x22, 0x22, 0, 0}),
              Bytes(c.output(), c.output() + c.outputBytes()));

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    // Both segments, 5048 bytes with their headers, are written before this same thread reads
    // anything, so the pipe must have room for all of them.
    fcntl(pipefd[1], F_SETPIPE_SZ, 65536);
    Bytes data(5000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(IPCMessageContext::writeSegments(pipefd[1], -2, data.data(), data.size(), 7, 8));
    // A full segment is 4096 bytes, 24 of header and 4072 of data, which leaves 5000 - 4072 = 928
    // for the second.
    Bytes first(24 + 4072), second(24 + 928);
    ASSERT_EQ(static_cast<ssize_t>(first.size()), read(pipefd[0], first.data(), first.size()));
    ASSERT_EQ(static_cast<ssize_t>(second.size()), read(pipefd[0], second.data(), second.size()));
    EXPECT_EQ(0xFFFFFFFEu, word(first, 0));
    EXPECT_EQ(5000u, word(first, 4));
    EXPECT_EQ(1u, word(first, 8)); // more follows
    EXPECT_EQ(7u, word(first, 16));
    EXPECT_EQ(8u, word(first, 20));
    // Each segment announces the length of the whole message, not its own share.
    EXPECT_EQ(5000u, word(second, 4));
    EXPECT_EQ(0u, word(second, 8));
    // The data goes on where the first segment stopped: byte 4072 of the pattern, 4072 % 256 =
    // 232.
    EXPECT_EQ(static_cast<std::uint8_t>(4072 % 256), second[24]);
    close(pipefd[0]);
    close(pipefd[1]);
}
} // namespace
