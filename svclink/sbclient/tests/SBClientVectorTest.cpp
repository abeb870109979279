// The request and answer bytes of the notification and pattern calls,
// against a device of the test that keeps each request and gives a fixed
// answer.
#include <sbclient/SBClient.h>
#include <sbclient/SBRecords.h>

#include <plat/dispatch.h>
#include <plat/iofunc.h>
#include <plat/neutrino.h>
#include <plat/resmgr.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
typedef std::vector<std::uint8_t> tVecBytes;

// What the device received last and what it answers next.
struct SVecExchange
{
    std::mutex lock;
    std::uint32_t dcmd = 0;
    tVecBytes request;
    int retVal = 0;
    tVecBytes answer;
};
SVecExchange gVec;
plat_iofunc_attr_t gVecAttr;

int vecDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
{
    int const r = plat_iofunc_devctl_default(ctp, msg, ocb);
    if (r != PLAT_RESMGR_DEFAULT)
        return r;
    std::lock_guard<std::mutex> guard(gVec.lock);
    gVec.dcmd = static_cast<std::uint32_t>(msg->dcmd);
    gVec.request.assign(msg->nbytes, 0);
    if (msg->nbytes > 0)
        plat_resmgr_msgread(ctp, gVec.request.data(), gVec.request.size(), PLAT_IO_DEVCTL_HDR);
    static thread_local tVecBytes out;
    out = gVec.answer;
    plat_io_devctl_reply_t* rep = reinterpret_cast<plat_io_devctl_reply_t*>(msg);
    std::memset(rep, 0, sizeof *rep);
    rep->ret_val = gVec.retVal;
    rep->nbytes = static_cast<std::uint32_t>(out.size());
    PLAT_SETIOV(&ctp->iov[0], rep, sizeof *rep);
    PLAT_SETIOV(&ctp->iov[1], out.data(), out.size());
    return PLAT_RESMGR_NPARTS(out.empty() ? 1 : 2);
}

class SBClientVectors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        dpp = plat_dispatch_create();
        ASSERT_NE(nullptr, dpp);
        static plat_resmgr_connect_funcs_t cf;
        static plat_resmgr_io_funcs_t io;
        plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
        io.devctl = vecDevctl;
        plat_iofunc_attr_init(&gVecAttr, S_IFCHR | 0666, nullptr, nullptr);
        plat_resmgr_attr_t ra;
        std::memset(&ra, 0, sizeof ra);
        ra.nparts_max = 2;
        ra.msg_max_size = 8192;
        attachId = plat_resmgr_attach(dpp, &ra, "/srv/sbvectors", PLAT_FTYPE_ANY, 0, &cf, &io, &gVecAttr);
        ASSERT_GE(attachId, 0);
        struct timespec tick = {0, 20 * 1000 * 1000};
        plat_dispatch_timeout(dpp, &tick);
        server = std::thread(
            [this]
            {
                plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
                while (!stop.load())
                    if (plat_dispatch_block(ctp))
                        plat_dispatch_handler(ctp);
                plat_dispatch_context_free(ctp);
            });
        handle = SBOpen("/srv/sbvectors");
        ASSERT_GE(handle, 0);
    }
    void TearDown() override
    {
        if (handle >= 0)
            SBClose(handle);
        stop.store(true);
        if (server.joinable())
            server.join();
        if (attachId >= 0)
            plat_resmgr_detach(dpp, attachId, 0);
        if (dpp != nullptr)
            plat_dispatch_destroy(dpp);
    }
    void answer(int retVal, tVecBytes const& bytes)
    {
        std::lock_guard<std::mutex> guard(gVec.lock);
        gVec.retVal = retVal;
        gVec.answer = bytes;
    }
    tVecBytes sent(std::uint32_t& dcmd)
    {
        std::lock_guard<std::mutex> guard(gVec.lock);
        dcmd = gVec.dcmd;
        return gVec.request;
    }
    static void putWord(tVecBytes& b, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    plat::test::World world;
    plat_dispatch_t* dpp = nullptr;
    int attachId = -1;
    std::thread server;
    std::atomic<bool> stop{false};
    int handle = -1;
};
} // namespace

TEST_F(SBClientVectors, ExtendedNotificationsCarryTwoTargets)
{
    std::uint32_t const pid = static_cast<std::uint32_t>(getpid());
    struct
    {
        std::uint32_t dcmd;
        int (*call)(int, const SPartyID*, int, int, int, uint32_t, uint32_t*);
    } const cases[] = {
        {0xC0300521u, &SBSetExtendedServerDisconnectNotification},
        {0xC0300522u, &SBSetExtendedClientDetachNotification},
    };
    for (auto const& c : cases)
    {
        answer(0, {0x11, 0, 0, 0, 0x22, 0, 0, 0});
        SPartyID party;
        party.low = 0x0A;
        party.high = 0x0B;
        std::uint32_t ids[2] = {0, 0};
        ASSERT_EQ(0, c.call(handle, &party, 5, 6, 1, 0x77u, ids));
        EXPECT_EQ(0x11u, ids[0]);
        EXPECT_EQ(0x22u, ids[1]);
        std::uint32_t dcmd = 0;
        tVecBytes expected = {4, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0x77, 0, 0, 0,
                              5, 0, 0, 0, 0, 0, 0, 0, 1,    0, 0, 0, 0x77, 0, 0, 0, 6, 0, 0, 0, 0,    0, 0, 0};
        putWord(expected, 28, pid);
        putWord(expected, 44, pid);
        EXPECT_EQ(expected, sent(dcmd));
        EXPECT_EQ(c.dcmd, dcmd);
    }
}

TEST_F(SBClientVectors, MatchChangeAndMatchList)
{
    answer(0, {0x33, 0, 0, 0});
    std::uint32_t id = 0;
    ASSERT_EQ(0, SBSetInterfaceMatchChangeNotification(handle, "^a", 9, 4, 0x55u, &id));
    EXPECT_EQ(0x33u, id);
    std::uint32_t dcmd = 0;
    tVecBytes const match = sent(dcmd);
    EXPECT_EQ(0xC114050Bu, dcmd);
    ASSERT_EQ(276u, match.size());
    tVecBytes head(match.begin(), match.begin() + 24);
    tVecBytes expected = {4, 0, 0, 0, 4, 0, 0, 0, 0x55, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, '^', 'a', 0, 0};
    putWord(expected, 16, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(expected, head);

    // Two records come back with the count as the device's answer.
    tVecBytes records(2 * 260, 0);
    records[0] = 1;
    std::memcpy(&records[4], "a.One", 5);
    records[260] = 2;
    records[262] = 3;
    std::memcpy(&records[264], "a.Two", 5);
    answer(2, records);
    SFNDInterfaceDescription list[4];
    int count = 0;
    ASSERT_EQ(0, SBMatchInterfaceList(handle, "^a", list, 4, &count));
    tVecBytes const asked = sent(dcmd);
    EXPECT_EQ(0xC108050Au, dcmd);
    ASSERT_GE(asked.size(), 264u);
    EXPECT_EQ((tVecBytes{4, 0, 0, 0, 4, 0, 0, 0, '^', 'a', 0}), tVecBytes(asked.begin(), asked.begin() + 11));
    ASSERT_EQ(2, count);
    EXPECT_EQ(1u, list[0].majorVersion);
    EXPECT_STREQ("a.One", list[0].name);
    EXPECT_EQ(2u, list[1].majorVersion);
    EXPECT_EQ(3u, list[1].minorVersion);
    EXPECT_STREQ("a.Two", list[1].name);

    // A refused pattern: the result, no records.
    answer(9, {});
    EXPECT_EQ(9, SBMatchInterfaceList(handle, "(", list, 16, &count));
    EXPECT_EQ(0, count);
}
