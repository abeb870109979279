// Console records of received messages: every record opened for a message
// is closed, at the latest when its stream goes; a connect request is dumped
// without an update id (its body holds the client's channels).
#include <svclink/DSIServiceRegistry.hpp>
#include <svclink/DSIStream.hpp>
#include <svclink/DSITapHooks.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct Record
{
    std::uint32_t updateId;
    bool outgoing;
    bool closed;
};

std::mutex sMutex;
std::vector<Record*> sRecords;

unsigned open(void** record, char const*, int, int, std::uint32_t updateId, bool outgoing)
{
    std::lock_guard<std::mutex> g(sMutex);
    Record* r = new Record{updateId, outgoing, false};
    sRecords.push_back(r);
    *record = r;
    return DSITap::CONSOLE_IN | DSITap::CONSOLE_OUT;
}

void write(void*, iovec const*, int, bool) {}

void close(void* record)
{
    std::lock_guard<std::mutex> g(sMutex);
    static_cast<Record*>(record)->closed = true;
}

bool type(char const*, char const*, int, int, char const*, unsigned short, std::uint32_t, void const*, unsigned)
{
    return false;
}
void count(SPartyID const&, SPartyID const&, std::uint32_t, unsigned) {}
bool activate(DSITap::tInterfaceLookup)
{
    return false;
}
bool inactive()
{
    return false;
}
CDSIServer* noServer()
{
    return nullptr;
}

DSITap::SHooks const kHooks = {open, write, close, type, count, count, activate, inactive, noServer};

std::vector<unsigned char> message(std::uint32_t cmd, std::uint32_t updateId)
{
    DSI::MessageHeader h;
    h.majorVersion = 4;
    h.serverID = DSI::party(0x51u, 0x52u);
    h.clientID = DSI::party(0x53u, 0x54u);
    h.cmd = cmd;
    h.packetLength = 16u;
    std::uint32_t const body[4] = {7u, 256u, updateId, 9u};
    std::vector<unsigned char> out(sizeof h + sizeof body);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, body, sizeof body);
    return out;
}

TEST(TcpConsole, ReceivedMessagesCloseTheirRecords)
{
    struct Case
    {
        char const* what;
        std::uint32_t cmd;
        std::uint32_t expectedUpdateId;
    };
    Case const cases[] = {
        {"data request", DSI::DataRequest, 3u},
        {"connect request", DSI::ConnectRequest, DSI::UPDATE_ID_NONE},
    };
    DSITap::setHooks(&kHooks);
    DSIServiceRegistry::add(DSI::party(0x51u, 0x52u), "test.Console", 1, 0);
    CDSIChannel rx;
    ASSERT_TRUE(rx.create());
    CDSIChannel tx;
    ASSERT_TRUE(tx.attach(0, getpid(), rx.mMaster, rx.mSub));
    for (Case const& c : cases)
    {
        sRecords.clear();
        {
            CDSIIStream in(rx);
            std::vector<unsigned char> const m = message(c.cmd, 3u);
            std::thread sender(
                [&] { ZyChannelAccess::send(tx.mMaster, m.data(), static_cast<int>(m.size()), nullptr, 0); });
            int const rcvid = in.receive(3000);
            ASSERT_GT(rcvid, 0) << c.what;
            ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            sender.join();
            ASSERT_EQ(1u, sRecords.size()) << c.what;
            EXPECT_EQ(c.expectedUpdateId, sRecords[0]->updateId) << c.what;
            EXPECT_FALSE(sRecords[0]->outgoing) << c.what;
        }
        EXPECT_TRUE(sRecords[0]->closed) << c.what << ": record left open";
        for (Record* r : sRecords)
            delete r;
    }
    sRecords.clear();
    tx.detach();
    rx.destroy();
    DSIServiceRegistry::remove(DSI::party(0x51u, 0x52u));
    DSITap::setHooks(nullptr);
}
} // namespace
