// someip-orvex-host: the root component in "RootThread" creates the
// SomeIPBase of the process, says what it found and, on request, has a
// timer of the SOME/IP dispatcher send a pulse command back to the root
// thread, offers an echo service or calls one every two seconds. A
// terminate request stops the SOME/IP thread before the shutdown.
#include <someiporvex/SomeIPBase.hpp>
#include <someiporvex/ZySomeipSendEvent.hpp>

#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Flushed after each line: when stdout is a pipe the C library collects output in blocks, and a
// process that waits for a line would see it late or only at exit.
void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

char const* currentThreadName()
{
    // The pointer is null in a thread the framework does not know, hence the "(none)" fallback.
    CZyThread const* const t = CZyThread::getCurrentThread();
    return t != nullptr ? t->getName() : "(none)";
}

// Runs on the dispatcher's thread: the event is created there.
class CPulseTimer : public SomeIP::CHandler
{
public:
    explicit CPulseTimer(std::uint32_t command) : mCommand(command) {}
    int exec(int, int) override
    {
        say(std::string("timer in ") + currentThreadName());
        // The command is copied into the event, so the event does not refer back to this timer.
        CZySomeipSendEvent::PulseCmd const cmd = {mCommand};
        (new CZySomeipSendEvent(cmd))->send();
        return 0;
    }

private:
    std::uint32_t mCommand;
};

using SomeIP::CSomeIPMessage;
using SomeIP::CSomeIPProtocolAdapter;

// The echo method: every REQUEST is answered with its own payload, on the
// thread that runs the adapter.
class CEchoServer : public SomeIP::CServer
{
public:
    // The base class's session pointer is aimed at this object's own session. handleRequest reads
    // the sender's address and connection from there, so the two must stay the same object.
    explicit CEchoServer(CSomeIPProtocolAdapter& adapter) : mAdapter(adapter) { mpSession = &mSession; }
    void handleRequest(CSomeIPMessage* msg) override
    {
        // 16 is the size of the SOME/IP header, so a 20-byte request is reported as 4 bytes. The
        // line comes before the type check: a message that gets no answer is still printed.
        say("echo " + std::to_string(msg->getBytesWritten() - 16) + " bytes in " + currentThreadName());
        if (msg->getMsgType() != SomeIP::REQUEST)
            return;
        // Starting from the request's bytes keeps the service, method, client and session ids, by
        // which the caller matches the answer to its call. Only the message type is changed
        // afterwards.
        CSomeIPMessage answer(msg->getBytes(), msg->getBytesWritten());
        answer.setMessageType(SomeIP::RESPONSE);
        // A UDP socket serves many callers, so the answer must name the address the request came
        // from.
        answer.setDestinationAddress(mSession.mpSourceAddress);
        mAdapter.doSend(mSession.mSenderReceiver, answer);
    }

private:
    CSomeIPProtocolAdapter& mAdapter;
    SomeIP::CSomeIPSession mSession;
};

// Finds the service, connects to its first instance and calls the echo
// method every two seconds with "tick N", printing each answer. Everything
// runs on the adapter's thread.
class CEchoClient : public SomeIP::CClient, public SomeIP::CHandler, public std::enable_shared_from_this<CEchoClient>
{
public:
    static unsigned short const kClientId = 0x0101;
    static unsigned short const kMethod = 0x0001;

    // Objects must be owned by a std::shared_ptr, as with make_shared in bootApplication: the
    // callbacks use shared_from_this, which has no owner to share otherwise.
    CEchoClient(CSomeIPProtocolAdapter& adapter, SomeIP::CDispatcher& engine, unsigned short service)
        : CClient(adapter), mEngine(engine), mLocal(service, kClientId, 0xFFFF, 0xFF, 0xFFFFFFFF)
    {
    }
    void handlePeerDisconnect(std::weak_ptr<SomeIP::sender_receiver_t>) override {}
    int handleServiceResolved(std::vector<std::shared_ptr<SomeIP::CServiceConfiguration>>& configs) override
    {
        // The first usable result wins. An empty list changes nothing, and once a configuration is
        // stored later results are ignored, so there is one connect request and no second call
        // timer from here.
        if (configs.empty() || mConn.mspServiceConfig)
            return 0;
        // A plain pointer to a member: mLocal has to live as long as mConn, which holds as both
        // belong to this client.
        mConn.mpClientConfig = &mLocal;
        mConn.mspServiceConfig = configs.front();
        say("found " + std::to_string(mConn.mspServiceConfig->mServiceID) + "." +
            std::to_string(mConn.mspServiceConfig->mInstanceID));
        // The outcome arrives later in handleClientConnected or handleClientConnectFailed; no call
        // is sent before the former.
        mAdapter.connectClient(mConn, shared_from_this());
        return 0;
    }
    void handleServiceStopped(unsigned short, unsigned short) override {}
    void handleClientConnected(unsigned short, unsigned short, std::weak_ptr<SomeIP::tcp_connector_t> tcp,
                               std::weak_ptr<SomeIP::udp_connector_t> udp) override
    {
        // Over UDP when the instance has it, else over TCP.
        if (auto u = udp.lock())
            mVia = u;
        else
            mVia = tcp.lock();
        say("connected");
        // The first call goes out at once, the repeating timer adds one every 2000 ms after it.
        call();
        mTimer = mEngine.addTimer(2000, shared_from_this(), true);
    }
    void handleClientConnectFailed(unsigned short, unsigned short) override { say("connect failed"); }
    void handleClientDisconnected(unsigned short, unsigned short) override {}
    void handleSubscriptionAck(unsigned short, unsigned short, unsigned short) override {}
    void handleSubscriptionNegativeAck(unsigned short, unsigned short, unsigned short) override {}
    void handleResponse(CSomeIPMessage* msg) override
    {
        // The payload starts behind the 16-byte header and has no terminating zero, so the length
        // is passed: 22 bytes in all give the 6 characters of "tick 1".
        std::string text(reinterpret_cast<char const*>(msg->getBytes()) + 16, msg->getBytesWritten() - 16);
        // A non-zero return code replaces the payload text, so a refused call is not printed like
        // an echo.
        if (msg->getReturnCode() != 0)
            text = "return code " + std::to_string(msg->getReturnCode());
        say("answer " + std::to_string(msg->getSessionID()) + ": " + text + " in " + currentThreadName());
    }
    void handleErrorResponse(CSomeIPMessage* msg) override { say("error " + std::to_string(msg->getReturnCode())); }
    void handleNotification(CSomeIPMessage*) override {}

    // The call timer.
    int exec(int, int) override
    {
        call();
        return 0;
    }

private:
    // Needs mConn.mspServiceConfig and mVia, both set by the time handleClientConnected makes the
    // first call. The timer that repeats it is added after that.
    void call()
    {
        // Incremented before use, so the first call has session id 1 and the text "tick 1"; the
        // echoed id and text can be compared in the printed answer.
        ++mSession;
        std::string const text = "tick " + std::to_string(mSession);
        CSomeIPMessage msg;
        msg.setServiceID(mConn.mspServiceConfig->mServiceID);
        msg.setMethodID(kMethod);
        msg.setClientID(kClientId);
        msg.setSessionID(mSession);
        msg.setProtoVersion(1);
        msg.setInterfaceVersion(1);
        msg.setMessageType(SomeIP::REQUEST);
        msg.getPayLoadOStream().write(reinterpret_cast<unsigned char const*>(text.data()),
                                      static_cast<unsigned int>(text.size()));
        mAdapter.doSendMessage(mVia, msg);
    }

    SomeIP::CDispatcher& mEngine;
    SomeIP::CServiceClientConfiguration mLocal;
    SomeIP::CConnectionConfiguration mConn;
    // Weak, so that the client does not keep a connection alive that the adapter has given up.
    std::weak_ptr<SomeIP::sender_receiver_t> mVia;
    unsigned short mSession = 0;
    int mTimer = -1;
};

// The first service record of the configuration, or null.
std::shared_ptr<SomeIP::CServiceConfiguration> firstService()
{
    // The table is filled by loadConf, which the first SomeIPBase of the process calls in its
    // constructor; ask only after that. "First" means first in the container's order, not
    // necessarily in the file.
    auto const& all = SomeIP::CServiceConfigurationManager::mServiceConfigs;
    return all.empty() ? nullptr : all.begin()->second;
}

// Boot and termination drive this class; the echo, client and pulse objects it makes do their work
// on "SomeIPReceive", and the pulse event comes back to the root thread.
class CHostRoot : public ZyApplication::CZyRootServiceStub
{
public:
    void bootApplication(CZyBootParameter const&) override
    {
        // No discovery daemon: services are found in the configuration file.
        SomeIP::CServiceConfigurationManager::useServiceDiscovery = false;
        // The constructor reads the options, loads the configuration and starts the thread, so the
        // discovery switch above has to be set before it.
        mBase = std::make_unique<SomeIPBase>();
        bool const active = mBase->isStarted();
        say("activated " + std::to_string(active ? 1 : 0));
        // Set up by the SomeIPBase constructor even without a configuration.
        // SOMEIP_LOGGER_VERBOSITY=0 turns it off, which prints "msglog 0".
        SomeIP::CMsgLogger const* const msg = SomeIP::CMsgLogger::_msgLog;
        say("msglog " + std::to_string(msg != nullptr && msg->enabled() ? 1 : 0));
        // Registered before the pulse timer is added below, so the consumer is in place when the
        // event is sent.
        CZySomeipSendEvent::addListener(mConsumer);
        // The second stop finds no context id and returns at once. Neither call clears the
        // activated flag, so isStarted still reports the result of the start.
        if (ZyCommandLineOptions::isOptionSet("orvex-stop-twice"))
        {
            mBase->stop();
            mBase->stop();
            say("stopped twice");
        }
        // After a stop: the thread table has one "SomeIPReceive".
        if (ZyCommandLineOptions::isOptionSet("orvex-second"))
        {
            // Options are not parsed again: the second object takes over the stored result, but
            // has a dispatcher, an adapter and a thread of its own.
            mSecond = std::make_unique<SomeIPBase>();
            say("second " + std::to_string(mSecond->isStarted() ? 1 : 0));
        }
        if (ZyCommandLineOptions::isOptionSet("orvex-log-levels"))
        {
            // A statement, then a bare end, which names the type.
            SomeIP::logError() << "orvex host error" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logError() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logWarning() << "orvex host warning" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logWarning() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logDebug() << "orvex host debug" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logDebug() << SomeIP::CLogger::_ENDLOG;
            SomeIP::logInfo() << "orvex host info" << SomeIP::CLogger::_ENDLOG;
            SomeIP::logInfo() << SomeIP::CLogger::_ENDLOG;
            say("logged");
        }
        // Null when the base is inactive; the echo and client options are then passed over without
        // a message.
        CSomeIPProtocolAdapter* const adapter = mBase->getProtocolAdapter();
        std::shared_ptr<SomeIP::CServiceConfiguration> const service = firstService();
        if (ZyCommandLineOptions::isOptionSet("orvex-echo") && adapter != nullptr && service)
        {
            // Queued for "SomeIPReceive"; the configuration stays alive with this root.
            mEcho = std::make_shared<CEchoServer>(*adapter);
            mEchoConfig = SomeIP::CServiceConfiguration(service->mServiceID, service->mInstanceID, 1, 0);
            // 0 means that the request was accepted. The port may not be listening yet when
            // "offered" is printed, so a caller has to be ready to repeat its first request.
            int const rc = adapter->addServer(&mEchoConfig, mEcho);
            say("echo service " + std::to_string(mEchoConfig.mServiceID) + "." +
                std::to_string(mEchoConfig.mInstanceID) + (rc == 0 ? " offered" : " refused"));
        }
        if (ZyCommandLineOptions::isOptionSet("orvex-client") && adapter != nullptr && service)
        {
            // getCommEngine can be dereferenced here: SomeIPBase has an adapter only while it is
            // activated, and then the engine is not null either.
            mClient = std::make_shared<CEchoClient>(*adapter, *mBase->getCommEngine(), service->mServiceID);
            adapter->findService(service->mServiceID, SomeIP::_INSTANCEID_ANY_, SomeIP::_VERSIONMAJOR_ANY_,
                                 SomeIP::_VERSIONMINOR_ANY_, CEchoClient::kClientId, mClient);
        }
        char const* const pulse = ZyCommandLineOptions::getOptionArg("orvex-pulse");
        if (pulse != nullptr && mBase->getCommEngine() != nullptr)
        {
            // Base 0 lets the prefix choose the notation: "0x2a" and "42" both give 42, "052" is
            // octal and gives 42 too. Text without a number gives 0.
            mPulse = std::make_shared<CPulseTimer>(static_cast<std::uint32_t>(std::strtoul(pulse, nullptr, 0)));
            // No delay and no repeat: the timer is due at once and fires a single time, in the
            // dispatcher's thread and not in this one.
            mBase->getCommEngine()->addTimer(0, mPulse, false);
        }
    }

    // Each stop joins its "SomeIPReceive", so no handler runs any more when "stopped" is printed
    // and the framework shuts down. A base that was stopped before returns immediately, and the
    // null checks cover a request that comes before boot or without a second base.
    void requestTerminate(CZyTerminateParameter const&) override
    {
        if (mSecond)
            mSecond->stop();
        if (mBase)
            mBase->stop();
        say("stopped");
        ZyApplication::shutdown(0);
    }

private:
    class CConsumer : public IZySomeipSendConsumer
    {
    public:
        void processEvent(CZySomeipSendEvent const& event) override
        {
            say("event " + std::to_string(event.getPulseCmd().value) + " in " + currentThreadName());
        }
    };

    // Registered by reference to this member, so it must exist for as long as events can be
    // delivered.
    CConsumer mConsumer;
    std::shared_ptr<CEchoServer> mEcho;
    SomeIP::CServiceConfiguration mEchoConfig;
    std::shared_ptr<CEchoClient> mClient;
    // Destroyed first: its thread may still use the server and the client.
    std::unique_ptr<SomeIPBase> mBase;
    std::unique_ptr<SomeIPBase> mSecond;
    std::shared_ptr<CPulseTimer> mPulse;
};

class CRootComponent : public CZyComponent
{
public:
    CHostRoot root;
};
} // namespace

namespace someiporvexhost
{
// The one name of this file visible outside; the component's type stays hidden behind
// CZyComponent. The object is new on each call and is not deleted here.
CZyComponent* createRoot()
{
    return new CRootComponent;
}
} // namespace someiporvexhost
