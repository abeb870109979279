// Helpers of the protocol adapter tests: a test server and client on the
// adapter, and a fixture whose thread pumps the adapter's dispatcher.
#pragma once

#include "LibraryLog.hpp"
#include "TransportTestKit.hpp"

#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>
#include <someip/test/PortReservation.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace someip_test
{

using namespace SomeIP;

// Counts wake-ups in place of the base class's handling. The counter is atomic because a wake-up
// may come from another thread than the one that reads it.
class CountingWakeups : public SomeIP::test::ManualClockWatcher
{
public:
    using ManualClockWatcher::ManualClockWatcher;
    void onWakeup() override { ++wakeups; }
    std::atomic<int> wakeups{0};
};

// Appends its value when called, so several of these sharing one vector show the order in which
// they ran. The vector is held by reference and must outlive them.
struct Record : GenericFunction
{
    Record(std::vector<int>& out, int v) : mOut(out), mValue(v) {}
    void operator()() override { mOut.push_back(mValue); }
    std::vector<int>& mOut;
    int mValue;
};

// Answers every REQUEST with a RESPONSE carrying the same payload, except:
// method kErrorMethod gets an ERROR, kHeldMethod is kept until answerHeld(),
// kNotifyMethod sends a NOTIFICATION whose client id is the payload's first
// two bytes.
class EchoServer : public CServer
{
public:
    static const unsigned short kErrorMethod = 0x00E0;
    static const unsigned short kHeldMethod = 0x00D0;
    static const unsigned short kNotifyMethod = 0x00C0;

    // mpSession points at this object's own mSession, from which handleRequest takes the sender's
    // connector and address. A copied server would still point at the session of the first one.
    explicit EchoServer(CSomeIPProtocolAdapter& a) : mAdapter(a) { mpSession = &mSession; }
    void handleRequest(CSomeIPMessage* msg) override
    {
        // Counted before the type check, so messages that are not a REQUEST, and get no answer,
        // are included.
        ++requests;
        if (msg->getMsgType() != REQUEST)
            return;
        if (msg->getMethodID() == kHeldMethod)
        {
            // The bytes and the sender's address are copied because the answer is sent after this
            // call has returned, when msg and the session may no longer hold them.
            held.assign(msg->getBytes(), msg->getBytes() + msg->getBytesWritten());
            heldVia = mSession.mSenderReceiver;
            // Cleared first, so that a sin_family of 0 later means the request came without a
            // source address.
            heldTo = {};
            if (mSession.mpSourceAddress)
                std::memcpy(&heldTo, mSession.mpSourceAddress, sizeof heldTo);
            return;
        }
        // Built from the request's own bytes, so service, method, client id, session and payload
        // come back unchanged, and only type and return code need setting.
        CSomeIPMessage answer(msg->getBytes(), msg->getBytesWritten());
        if (msg->getMethodID() == kNotifyMethod)
        {
            // The payload starts after the 16-byte header. The caller must send at least two
            // bytes, as both are read without a length check.
            const unsigned char* p = msg->getBytes() + 16;
            // The two payload bytes land at bytes 8 and 9, the client id: a payload of 00 0B
            // addresses client 0x000B. The length 0x0A covers the 18 bytes less the first 8.
            const Bytes n = {0x12, 0x34, 0x80, 0x01, 0x00, 0x00,         0x00, 0x0A, p[0],
                             p[1], 0x00, 0x00, 0x01, 0x01, NOTIFICATION, 0x00, 0x5A, 0x5B};
            CSomeIPMessage note(const_cast<unsigned char*>(n.data()), static_cast<unsigned int>(n.size()));
            note.setDestinationAddress(mSession.mpSourceAddress);
            mAdapter.doSend(mSession.mSenderReceiver, note);
            return;
        }
        if (msg->getMethodID() == kErrorMethod)
        {
            answer.setMessageType(ERROR);
            answer.setReturnCode(0x01);
        }
        else
            answer.setMessageType(RESPONSE);
        answer.setDestinationAddress(mSession.mpSourceAddress);
        mAdapter.doSend(mSession.mSenderReceiver, answer);
    }
    // Needs a request held before. It goes out through the connector and to the address stored
    // then, and held keeps its bytes afterwards.
    void answerHeld()
    {
        CSomeIPMessage answer(held.data(), static_cast<unsigned int>(held.size()));
        answer.setMessageType(RESPONSE);
        // Passes no address when none was stored with the request.
        answer.setDestinationAddress(heldTo.sin_family ? reinterpret_cast<sockaddr*>(&heldTo) : nullptr);
        mAdapter.doSend(heldVia, answer);
    }
    void handlePeerDisconnect(std::weak_ptr<sender_receiver_t> sr) override { disconnects.push_back(sr); }

    CSomeIPProtocolAdapter& mAdapter;
    CSomeIPSession mSession;
    int requests = 0;
    std::vector<std::weak_ptr<sender_receiver_t>> disconnects;
    Bytes held;
    std::weak_ptr<sender_receiver_t> heldVia;
    sockaddr_in heldTo{};
};

// A client that records what the adapter tells it.
class TestClient : public CClient
{
public:
    struct Note
    {
        Bytes bytes;
        unsigned int readFrom;
        unsigned char firstRead;
        bool hasSender;
    };

    TestClient(CSomeIPProtocolAdapter& a, unsigned short id) : CClient(a), mID(id) {}
    void handlePeerDisconnect(std::weak_ptr<sender_receiver_t>) override {}
    int handleServiceResolved(std::vector<std::shared_ptr<CServiceConfiguration>>& configs) override
    {
        resolved.push_back(configs);
        return 0;
    }
    void handleServiceStopped(unsigned short, unsigned short) override {}
    void handleClientConnected(unsigned short, unsigned short, std::weak_ptr<tcp_connector_t> t,
                               std::weak_ptr<udp_connector_t> u) override
    {
        ++connected;
        // Kept as weak pointers, so the client does not keep a connector alive and expired() shows
        // when the adapter has let it go.
        tcp = t;
        udp = u;
    }
    void handleClientConnectFailed(unsigned short, unsigned short) override
    {
        ++failed;
        // Read inside the callback, so a test can tell whether the connector had left the table
        // before the client was told.
        connectorsAtFailure = mAdapter.mTCPConnectorsByPeerIPTuple.size();
    }
    void handleClientDisconnected(unsigned short, unsigned short) override {}
    void handleSubscriptionAck(unsigned short, unsigned short, unsigned short) override {}
    void handleSubscriptionNegativeAck(unsigned short, unsigned short, unsigned short) override {}
    void handleResponse(CSomeIPMessage* msg) override { responses.push_back(bytesOf(msg)); }
    void handleErrorResponse(CSomeIPMessage* msg) override { errors.push_back(bytesOf(msg)); }
    void handleNotification(CSomeIPMessage* msg) override
    {
        // The read position is taken before the payload is touched; the next line then replaces
        // the 0 in firstRead with the first byte not yet read.
        Note n{bytesOf(msg), msg->getBytesRead(), 0, msg->getSourceAddress() != nullptr};
        msg->getPayLoadIStream().read(&n.firstRead, 1);
        notes.push_back(n);
    }

    // A REQUEST of service 0x1234 with this client's id, over its UDP
    // connector when it has one, else over TCP; recorded as pending unless raw.
    int call(unsigned short method, unsigned short session, const Bytes& payload, bool raw = false)
    {
        // Client and session ids are written over the finished header, high byte first: client
        // 0x0A gives 00 0A at bytes 8 and 9.
        Bytes b = message(0x1234, method, payload);
        b[8] = static_cast<unsigned char>(mID >> 8);
        b[9] = static_cast<unsigned char>(mID);
        b[10] = static_cast<unsigned char>(session >> 8);
        b[11] = static_cast<unsigned char>(session);
        CSomeIPMessage m(b.data(), static_cast<unsigned int>(b.size()));
        std::weak_ptr<sender_receiver_t> via;
        if (auto u = udp.lock())
            via = u;
        else if (auto t = tcp.lock())
            via = t;
        // The raw path sends without recording a pending request, for calls that are answered by a
        // notification and would otherwise stay open.
        return raw ? mAdapter.doSend(via, m) : mAdapter.doSendMessage(via, m);
    }
    static Bytes bytesOf(CSomeIPMessage* msg)
    {
        return Bytes(msg->getBytes(), msg->getBytes() + msg->getBytesWritten());
    }

    unsigned short mID;
    std::vector<std::vector<std::shared_ptr<CServiceConfiguration>>> resolved;
    int connected = 0;
    int failed = 0;
    // Starts at a value the tests do not expect, so that a callback that never ran is not mistaken
    // for an empty table.
    size_t connectorsAtFailure = 99;
    std::weak_ptr<tcp_connector_t> tcp;
    std::weak_ptr<udp_connector_t> udp;
    std::vector<Bytes> responses;
    std::vector<Bytes> errors;
    std::vector<Note> notes;
};

// Fixture whose own thread does the dispatching: nothing is delivered until a test pumps the
// watcher or calls singleDispatch.
class ProtocolAdapter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        CLogger::init(std::cerr, 3);
        CServiceConfigurationManager::useServiceDiscovery = false;
        // The adapter, made before this, took the flag's earlier value.
        adapter.mUseServiceDiscovery = false;
        // The tables merge across loads; each test starts from its own file.
        CServiceConfigurationManager::mServiceConfigs.clear();
        // A port of 0 would mean that no port could be reserved.
        ASSERT_NE(tcpPort.port(), 0);
        ASSERT_NE(udpPort.port(), 0);
        // The test's thread pumps the dispatcher: transports add their
        // descriptors directly.
        loop.disp.mThreadId = pthread_self();
    }
    // Sets the log level back from 3 to 0 for the tests that follow.
    void TearDown() override { CLogger::init(std::cerr, 0); }

    // Service 0x1234 instance 1 on loopback; more lines as given.
    void loadConfig(const std::string& more = "")
    {
        // 4660 is 0x1234. The temporary stream closes at the end of its statement, so the file is
        // complete when loadConf opens it.
        const std::string path = world.dir() + "/someip.conf";
        std::ofstream(path) << "4660 1 127.0.0.1 " << tcpPort.port() << " 127.0.0.1 " << udpPort.port()
                            << " 0.0.0.0 0\n"
                            << more;
        // A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_GT(CServiceConfigurationManager::loadConf(path.c_str()), 0);
    }
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(5000));
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            loop.watcher.pump();
            // poll ignores a negative descriptor, so this just sleeps for a millisecond between
            // rounds.
            pollfd none{-1, 0, 0};
            poll(&none, 0, 1);
        }
        // Asked once more, so a condition met in the very last round still counts. done is called
        // many times and must not change what it checks.
        return done();
    }
    // The first dispatch fixes the test's thread as the dispatching one.
    void becomeDispatchThread() { adapter.singleDispatch(); }

    // The order matters: the log needs world, and the adapter needs the loop's dispatcher.
    // Destruction runs in reverse, so the adapter goes while its dispatcher still exists.
    plat::test::World world;
    CLibraryLog log{world};
    SomeIP::test::PortReservation tcpPort;
    SomeIP::test::PortReservation udpPort;
    Loop loop;
    CSomeIPProtocolAdapter adapter{loop.disp};
};

} // namespace someip_test
