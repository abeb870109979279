// The binding's proxy and stub adapter of the test interface, on the classes
// that the generator makes in the dsi shape; registered with the binding when
// the library is loaded.
#include <capitest/CapiEcho.hpp>

#include <capi/DSIFactory.hpp>
#include <capi/DSIPendingRequestManager.hpp>
#include <capi/DSIProxy.hpp>
#include <capi/DSIServiceConfig.hpp>
#include <capi/DSIStubAdapter.hpp>

#include <interfaces/CapiEchoDSIProxy.hpp>
#include <interfaces/CapiEchoDSIStub.hpp>

#include <svclink/DSIConnection.hpp>

#include <map>
#include <mutex>
#include <memory>
#include <string>

namespace
{
// Joins the application's echo interface to the generated DSI classes on both sides. On the client
// side, echoAsync sends a request and parks its callback in mPending under the request id; a
// response, a refusal or a timeout then goes through answer, which takes the callback out and runs
// it. On the service side, CServer passes a request to the application's stub and sends the reply
// at once, or later by way of a ticket and a function queued on the connection. Ticks and counter
// values travel from the stub through its adapter to the proxy's events.
std::string const kDomain = "local";
std::string const kServiceId = capitest::kInterfaceId;

// A service configured without an alias gives empty names: the defaults.
std::string serviceOr(std::string const& name)
{
    return name.empty() ? CommonAPI::DSI::ServiceConfig::toDSIName(kServiceId) : name;
}

std::string roleOr(std::string const& name, std::string const& participantId)
{
    // Falls back on the participant id, not the service id as serviceOr does, so instances without
    // an alias still get roles derived from their own ids.
    return name.empty() ? CommonAPI::DSI::ServiceConfig::toDSIName(participantId) : name;
}

std::string text(CZyString const& s)
{
    // A CZyString may hold a null buffer, and building a std::string from a null pointer is
    // undefined; null becomes the empty string.
    return s.getBuffer() != nullptr ? std::string(s.getBuffer()) : std::string();
}

class CEchoProxy : public capitest::CapiEchoProxyBase, public CommonAPI::DSI::Proxy
{
public:
    CEchoProxy(std::string const& participantId, std::string const& serviceName, std::string const& roleName,
               CDSIConnection& connection)
        : mInstanceId(participantId), mVersion(CapiEcho::MAJOR_VERSION, CapiEcho::MINOR_VERSION),
          mClient(*this, serviceOr(serviceName), roleOr(roleName, participantId)), mSent(0)
    {
        // Done in the body, when the members are all constructed, because the client's callbacks
        // reach into mOwner's events and mPending.
        connection.add(mClient);
    }
    // Takes the client off its connection while mPending and the events still exist; they are
    // destroyed only after this body.
    ~CEchoProxy() override { dispose(); }

    std::string const& getDomain() const override { return kDomain; }
    std::string const& getServiceId() const override { return kServiceId; }
    std::string const& getInstanceId() const override { return mInstanceId; }
    bool isAvailable() const override { return mClient.isConnected(); }
    InterfaceVersionAttribute& getInterfaceVersionAttribute() override { return mVersion; }
    CommonAPI::Event<std::uint32_t>& getTickEvent() override { return mTick; }
    CommonAPI::Event<std::uint32_t>& getCounterChangedEvent() override { return mCounter; }

    void echoAsync(std::string const& value, EchoAsyncCallback callback) override
    {
        std::int32_t key = -1;
        std::int32_t second = 0;
        {
            // Held across both the send and the insert: an answer handled on another thread has to
            // wait in answer until the callback is in mPending, or it would find no entry and be
            // dropped.
            std::lock_guard<std::mutex> guard(mMutex);
            tZyUInt32 const id = mClient.requestEcho(CZyString(value.c_str()));
            if (id != 0xFFFFFFFFu)
            {
                // The id 0xFFFFFFFF would become -1 as a signed key, so -1 is free to mean that
                // nothing was sent.
                key = static_cast<std::int32_t>(id);
                // Counts the requests that got an id; a failed send leaves the number unchanged.
                second = ++mSent;
                mPending[key] = callback;
            }
        }
        if (key == -1)
        {
            // Runs on the caller's thread before echoAsync returns, and outside the lock, so the
            // callback may itself call echoAsync.
            callback(CommonAPI::CallStatus::NOT_AVAILABLE, std::string());
            return;
        }
        // Registers the request for a timeout, after the lock is released. Without a manager no
        // timeout is set here. The weak pointer lets the entry refer to the proxy without keeping
        // it alive.
        if (getPendingRequestManager() != nullptr)
            getPendingRequestManager()->add(weak_from_this(), key, second);
    }

    void handleRequestTimeout(std::int32_t requestKey, std::int32_t, bool) override
    {
        // Passing false keeps answer from calling remove on the pending request manager. A timeout
        // reaches the caller as REMOTE_ERROR with an empty text, the same as a refused request.
        answer(requestKey, CommonAPI::CallStatus::REMOTE_ERROR, std::string(), false);
    }

    void dispose() override
    {
        // Does nothing when the client has no connection, so it can be called before the
        // destructor calls it again.
        if (CDSIConnection* const connection = mClient.getDSIConnection())
            connection->remove(mClient);
    }

private:
    class CClient : public CCapiEchoDSIProxy
    {
    public:
        CClient(CEchoProxy& owner, std::string const& serviceName, std::string const& roleName)
            : CCapiEchoDSIProxy(serviceName.c_str(), roleName.c_str()), mOwner(owner), mRequestId(0)
        {
        }
        void componentConnected() override
        {
            // Both notifications are requested on every connect, and before listeners hear
            // AVAILABLE, so a service that comes back is subscribed to again.
            setNotification(CapiEcho::UPD_ID_informationTick);
            setNotification(CapiEcho::UPD_ID_counter);
            mOwner.triggerAvailabilityStatus(CommonAPI::AvailabilityStatus::AVAILABLE);
        }
        void componentDisconnected() override
        {
            mOwner.triggerAvailabilityStatus(CommonAPI::AvailabilityStatus::NOT_AVAILABLE);
        }
        // The request an answer belongs to.
        void processResponse(CDSIIStream& stream) override
        {
            // Must be stored before the base class handles the stream: responseEcho and
            // requestEchoFailed receive no request id and read it from mRequestId.
            mRequestId = static_cast<std::int32_t>(stream.getRequestId());
            // A refused request comes back under its response's id.
            tZyUInt32 const type = stream.getType();
            if (stream.getUpdateId() == CapiEcho::UPD_ID_responseEcho &&
                (type == DSI::RESULT_REQUEST_BUSY || type == DSI::RESULT_REQUEST_ERROR))
            {
                // Answered here and not passed on to the base class, since a refusal carries no
                // echo result to deliver.
                mOwner.answer(mRequestId, CommonAPI::CallStatus::REMOTE_ERROR, std::string(), true);
                return;
            }
            CCapiEchoDSIProxy::processResponse(stream);
        }
        void responseEcho(CZyString const& value) override
        {
            mOwner.answer(mRequestId, CommonAPI::CallStatus::SUCCESS, text(value), true);
        }
        void requestEchoFailed(tZyUInt32) override
        {
            mOwner.answer(mRequestId, CommonAPI::CallStatus::REMOTE_ERROR, std::string(), true);
        }
        void informationTick(tZyUInt32 count) override { mOwner.mTick.fire(count); }
        void onCounterUpdate(tZyUInt32 value, DSI::DataStateType state) override
        {
            // Updates in any other state are dropped, so listeners see only values marked valid.
            if (state == DSI::DATA_STATE_VALID)
                mOwner.mCounter.fire(value);
        }

    private:
        CEchoProxy& mOwner;
        std::int32_t mRequestId;
    };

    // The callback of a request, once: answered, failed or timed out.
    void answer(std::int32_t key, CommonAPI::CallStatus status, std::string const& value, bool fromService)
    {
        EchoAsyncCallback callback;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            auto const i = mPending.find(key);
            // No entry means the request was already finished. If request 7 is answered and its
            // timeout fires afterwards, the first call erased key 7 and the second returns here,
            // so the callback does not run twice.
            if (i == mPending.end())
                return;
            // Copied out before the erase, which destroys the map's own copy.
            callback = i->second;
            mPending.erase(i);
        }
        if (fromService && getPendingRequestManager() != nullptr)
            getPendingRequestManager()->remove(key);
        // Called with the lock released: a callback that sends the next echo takes mMutex again,
        // and a std::mutex locked twice by one thread is undefined behaviour.
        callback(status, value);
    }

    std::string const mInstanceId;
    CommonAPI::DSI::StaticInterfaceVersionAttribute mVersion;
    capitest::FiredEvent<std::uint32_t> mTick;
    capitest::FiredEvent<std::uint32_t> mCounter;
    CClient mClient;
    std::map<std::int32_t, EchoAsyncCallback> mPending;
    std::int32_t mSent;
};

class CEchoStubAdapter : public CommonAPI::DSI::StubAdapter, public capitest::CapiEchoStubAdapterBase
{
public:
    CEchoStubAdapter(std::string const& participantId, std::string const& serviceName, std::string const& roleName,
                     bool tcpAllowed, bool ipcAllowed, std::shared_ptr<capitest::CapiEchoStub> stub)
        : mInstanceId(participantId), mAddress(kDomain + ":" + kServiceId + ":" + participantId),
          mServer(*this, serviceOr(serviceName), roleOr(roleName, participantId), tcpAllowed, ipcAllowed),
          mStub(std::move(stub))
    {
    }
    ~CEchoStubAdapter() override
    {
        // Detaches the stub before the members go: afterwards the stub no longer points to this
        // adapter, and the server is off its connection.
        deinit();
        dispose();
    }

    std::string getAddress() const override { return mAddress; }
    std::string const& getDomain() const override { return kDomain; }
    std::string const& getServiceId() const override { return kServiceId; }
    std::string const& getInstanceId() const override { return mInstanceId; }

    // Until this runs the stub has no adapter, and its fireTick and setCounter do nothing.
    void init() override { mStub->setAdapter(this); }
    void deinit() override
    {
        // setAdapter takes the mutex that the stub holds while it fires, so this waits for a
        // running fireTick or setCounter to finish; later ones find a null adapter. It comes
        // before the server leaves the connection.
        mStub->setAdapter(nullptr);
        dispose();
    }
    bool attachToConnection(CDSIConnection& connection) override { return connection.add(mServer); }
    void dispose() override
    {
        if (CDSIConnection* const connection = mServer.getDSIConnection())
            connection->remove(mServer);
    }

    void fireTick(std::uint32_t count) override { mServer.informationTick(count); }
    void fireCounterChanged(std::uint32_t value) override { mServer.setCounter(value); }

private:
    class CServer : public CCapiEchoDSIStub
    {
    public:
        CServer(CEchoStubAdapter& owner, std::string const& serviceName, std::string const& roleName, bool tcp,
                bool ipc)
            : CCapiEchoDSIStub(serviceName.c_str(), roleName.c_str(), tcp, false, ipc), mOwner(owner)
        {
        }
        // The stub answers at once or later: a later answer is deferred
        // and sent from the dispatch thread, where requests are handled.
        void requestEcho(CZyString const& value) override
        {
            // Shared between this call and the reply function, because the stub may keep that
            // function long after requestEcho has returned.
            std::shared_ptr<SDeferred> const state = std::make_shared<SDeferred>();
            mOwner.mStub->echo(text(value),
                               [this, state](std::string const& reply)
                               {
                                   std::unique_lock<std::mutex> lock(state->mutex);
                                   // The reply came while echo was still running: the request is
                                   // still the current one, so it is answered directly and no
                                   // ticket is taken.
                                   if (!state->returned)
                                   {
                                       state->answered = true;
                                       lock.unlock();
                                       responseEcho(CZyString(reply.c_str()));
                                       return;
                                   }
                                   int const ticket = state->ticket;
                                   // The ticket is used up by the first late reply; a second one
                                   // reads -1 and sends nothing.
                                   state->ticket = -1;
                                   lock.unlock();
                                   if (ticket >= 0 && mConnection != nullptr)
                                       enqueueAnswer(ticket, reply);
                               });
            // Setting returned and storing the ticket under one lock means that a reply which sees
            // returned as true also sees the ticket. A stub that never replies simply leaves its
            // ticket unused.
            std::lock_guard<std::mutex> guard(state->mutex);
            state->returned = true;
            if (!state->answered)
                state->ticket = unblockRequest();
        }

    private:
        struct SDeferred
        {
            std::mutex mutex;
            bool returned = false;
            bool answered = false;
            int ticket = -1;
        };
        // Carries a late reply to the connection's queue. It owns a copy of the text, as the
        // string given to the reply function need not live until the function runs.
        class CAnswer : public CDSIGenericFunction
        {
        public:
            CAnswer(CServer& server, int ticket, std::string reply)
                : mServer(server), mTicket(ticket), mReply(std::move(reply))
            {
            }
            void operator()() override
            {
                // Makes the deferred request current again before responseEcho is called; on a
                // nonzero result the reply is dropped.
                if (mServer.prepareResponse(mTicket) == 0)
                    mServer.responseEcho(CZyString(mReply.c_str()));
            }

        private:
            CServer& mServer;
            int const mTicket;
            std::string const mReply;
        };
        void enqueueAnswer(int ticket, std::string const& reply)
        {
            CAnswer* const answer = new CAnswer(*this, ticket, reply);
            // A successful enqueue hands the object over to the connection; after a refusal it
            // still belongs to this method and is deleted here.
            if (!mConnection->enqueueGenericFunction(answer))
                delete answer;
        }

        CEchoStubAdapter& mOwner;
    };

    std::string const mInstanceId;
    std::string const mAddress;
    CServer mServer;
    std::shared_ptr<capitest::CapiEchoStub> mStub;
};

std::shared_ptr<CommonAPI::DSI::Proxy> createProxy(std::string const& participantId, std::string const& serviceName,
                                                   std::string const& roleName, CDSIConnection& connection)
{
    // The proxy has to be owned by a shared_ptr, or weak_from_this in echoAsync would give an
    // empty pointer. Its constructor already joins the connection.
    return std::make_shared<CEchoProxy>(participantId, serviceName, roleName, connection);
}

std::shared_ptr<CommonAPI::DSI::StubAdapter> createAdapter(std::string const& participantId,
                                                           std::string const& serviceName, std::string const& roleName,
                                                           bool tcpAllowed, bool ipcAllowed, CDSIConnection&,
                                                           std::shared_ptr<CommonAPI::StubBase> stub)
{
    std::shared_ptr<capitest::CapiEchoStub> echo = std::dynamic_pointer_cast<capitest::CapiEchoStub>(stub);
    // A stub of another interface, or a null one, fails the cast and gives no adapter. The
    // connection goes unused here because attachToConnection adds the server later.
    if (!echo)
        return std::shared_ptr<CommonAPI::DSI::StubAdapter>();
    return std::make_shared<CEchoStubAdapter>(participantId, serviceName, roleName, tcpAllowed, ipcAllowed, echo);
}

// Its one instance is defined after kServiceId in the same source file, so the id is already
// constructed when the registration reads it.
struct SRegistration
{
    SRegistration()
    {
        CommonAPI::DSI::Factory::registerProxyFactoryMethod(kServiceId, &createProxy);
        CommonAPI::DSI::Factory::registerAdapterFactoryMethod(kServiceId, &createAdapter);
    }
} const sRegistration;
} // namespace
