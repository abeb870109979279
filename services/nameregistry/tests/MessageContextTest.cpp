// The resource-manager message context and jobs: how answers reach the
// client's devctl.
#include "Job.hpp"
#include "NrTestSupport.hpp"

#include <gtest/gtest.h>

using namespace nrtest;

namespace
{
class RecordingPort : public FakePort
{
public:
    int replyStatus = -1;
    Bytes replied;
    int error = 0;
    int msgReply(int, long status, const void* header, std::size_t headerBytes, const void* data,
                 std::size_t dataBytes) override
    {
        replyStatus = static_cast<int>(status);
        const std::uint8_t* h = static_cast<const std::uint8_t*>(header);
        replied.assign(h, h + headerBytes);
        const std::uint8_t* d = static_cast<const std::uint8_t*>(data);
        if (dataBytes)
            replied.insert(replied.end(), d, d + dataBytes);
        return 0;
    }
    int msgError(int, int e) override
    {
        error = e;
        return 0;
    }
};

struct Fixture
{
    RecordingPort port;
    std::shared_ptr<ConnectionContext> cc = std::make_shared<ConnectionContext>();
    std::shared_ptr<FakeInfo> info = std::make_shared<FakeInfo>(cc);

    // A devctl message of dataBytes bytes and a client buffer of capacity.
    std::unique_ptr<ResMgrMessageContext> make(std::size_t dataBytes, std::size_t capacity)
    {
        port.message.assign(16 + dataBytes, 0xAB);
        port.replyBuf.assign(16 + capacity, 0);
        ResMgrMessageContext::Info mi;
        mi.msglen = static_cast<std::int32_t>(port.message.size());
        mi.srcmsglen = mi.msglen;
        return std::unique_ptr<ResMgrMessageContext>(new ResMgrMessageContext(info, port, 7, port.message.data(), mi));
    }
    std::uint32_t header(int word) const { return Wire::getU32(port.replyBuf.data() + 4 * word); }
};

TEST(ResMgrMessageContext, FinishMapsResultsToTheDevctlReply)
{
    struct Case
    {
        const char* what;
        int records;
        std::int32_t result;
        std::uint32_t retVal, nbytes;
        int status;
    } cases[] = {
        {"three records", 3, -3, 3, 780, 0},
        {"ok with data", 1, 0, 0, 260, 0},
        {"ok without data", 0, 0, 0, 0, 0},
        {"bad argument", 0, FNDBadArgument, 7, 0, EINVAL},
        {"bad argument after data", 1, FNDBadArgument, 7, 0, EINVAL},
        {"unknown interface", 0, FNDUnknownInterface, 2, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f;
        auto ctx = f.make(8, 4 * 260);
        std::uint8_t buf[296];
        ASSERT_EQ(8, ctx->readRequest(buf, 296));
        std::uint8_t rec[260];
        std::memset(rec, 0x5A, sizeof rec);
        for (int i = 0; i < c.records; ++i)
            ctx->appendReply(rec, sizeof rec);
        ctx->finish(c.result);
        EXPECT_EQ(MessageContext::ANSWERED, ctx->state());
        EXPECT_EQ(c.retVal, f.header(1));
        EXPECT_EQ(c.nbytes, f.header(2));
        EXPECT_EQ(c.status, ctx->devctlStatus());
        if (c.records)
        {
            EXPECT_EQ(0x5A, f.port.replyBuf[16 + 260 * c.records - 1]);
        }
    }
}

TEST(ResMgrMessageContext, ReplyKeepsTheResultCode)
{
    Fixture f;
    auto ctx = f.make(280, 280);
    std::uint8_t buf[296];
    ASSERT_EQ(280, ctx->readRequest(buf, 296));
    const std::uint8_t rec[40] = {1, 2, 3};
    ctx->reply(FNDBadArgument, rec, sizeof rec);
    EXPECT_EQ(7u, f.header(1));
    EXPECT_EQ(40u, f.header(2));
    EXPECT_EQ(0, ctx->devctlStatus()); // no EINVAL mapping for a record answer
    EXPECT_EQ(3, f.port.replyBuf[18]);
}

TEST(ResMgrMessageContext, ReadsPastTheReceiveBufferAndKnowsEmptyRequests)
{
    Fixture f;
    auto empty = f.make(0, 0);
    std::uint8_t buf[296];
    EXPECT_EQ(0, empty->readRequest(buf, 296));

    Fixture g;
    g.port.message.assign(16 + 600, 0);
    for (std::size_t i = 0; i < 600; ++i)
        g.port.message[16 + i] = static_cast<std::uint8_t>(i);
    g.port.replyBuf.assign(16, 0);
    ResMgrMessageContext::Info mi;
    mi.msglen = 40; // only 24 data bytes arrived in the receive buffer
    mi.srcmsglen = 616;
    ResMgrMessageContext ctx(g.info, g.port, 7, g.port.message.data(), mi);
    ASSERT_EQ(296, ctx.readRequest(buf, 296));
    EXPECT_EQ(23, buf[23]);
    EXPECT_EQ(static_cast<std::uint8_t>(295), buf[295]);
    ctx.setReadPos(296);
    std::uint8_t more[300];
    EXPECT_EQ(300, ctx.readMore(more, 300));
    EXPECT_EQ(static_cast<std::uint8_t>(296), more[0]);
    EXPECT_EQ(4, ctx.readMore(more, 300)); // only 4 bytes left
    EXPECT_EQ(600, ctx.readPos());
}

TEST(Job, DataAreaAndDeferredAnswers)
{
    Job* none = Job::create(DCMD_FND_DETACH_INTERFACE, 1, nullptr, 0, 0);
    EXPECT_EQ(nullptr, none->data);
    Job::destroy(none);

    Fixture f;
    auto ctx = f.make(264, 264);
    std::uint8_t buf[296];
    ASSERT_EQ(264, ctx->readRequest(buf, 296));
    Job* job = Job::create(DCMD_FND_ATTACH_INTERFACE, 9, buf, 264, 32, *ctx);
    EXPECT_EQ(MessageContext::DEFERRED, ctx->state());
    ASSERT_NE(nullptr, job->data);
    EXPECT_EQ(0xAB, job->data[263]);

    job->status = 5; // master link down
    job->context->replyJob(*job);
    EXPECT_EQ(5, f.port.error);

    job->status = 0;
    job->retVal = -2;
    job->context->replyJob(*job);
    EXPECT_EQ(0, f.port.replyStatus);
    ASSERT_EQ(16u + 32u, f.port.replied.size());
    EXPECT_EQ(2u, Wire::getU32(f.port.replied.data() + 4));
    EXPECT_EQ(32u, Wire::getU32(f.port.replied.data() + 8));
    Job::destroy(job);

    JobQueue queue;
    queue.push(Job::create(1, 1, nullptr, 0, 0));
    queue.push(Job::create(2, 2, nullptr, 0, 0));
    EXPECT_EQ(2, queue.queued());
    Job* first = queue.pop();
    EXPECT_EQ(1u, first->command);
    Job::destroy(first);
    Job::destroy(queue.pop());
    EXPECT_EQ(nullptr, queue.pop());
    EXPECT_EQ(2u, queue.cumulative());
}
} // namespace
