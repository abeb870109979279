// The adapter's core: construction, the command queue and the thread rules.
#include "AdapterPrivate.hpp"

#include <someip/LocalSDClient.hpp>

#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace SomeIP
{

std::atomic<bool> gShowInput{false};
std::atomic<bool> gShowOutput{false};

namespace
{
// Upper limit for a caller that blocks on a command's result, five seconds.
const unsigned int kSyncWaitMs = 5000;
}

CSomeIPProtocolAdapter::CSomeIPProtocolAdapter(CDispatcher& engine)
    : mUseServiceDiscovery(CServiceConfigurationManager::useServiceDiscovery), mCommEngine(engine)
{
    mspPrivate = std::make_shared<CZyPrivate>(self());
    mLocalSDClient = std::make_shared<SomeIPSD::CSomeIPLocalSDClient>(self());
    // Just the presence of the variable counts: a value of 0 turns the output on as well.
    gShowInput = std::getenv("SOMEIP_SHOW_INPUT") != nullptr;
    gShowOutput = std::getenv("SOMEIP_SHOW_OUTPUT") != nullptr;
    logDebug() << "SOMEIP_SHOW_INPUT: " << (gShowInput ? 1 : 0) << " SOMEIP_SHOW_OUTPUT: " << (gShowOutput ? 1 : 0)
               << CLogger::_ENDLOG;
    // Registration comes last, so the dispatcher meets an adapter whose members are set up.
    registerDispatcherToThis(mCommEngine);
}

CSomeIPProtocolAdapter::~CSomeIPProtocolAdapter()
{
    // Taken off the dispatcher first, before the state its callbacks use is torn down.
    unregisterDispatcherFromThis(mCommEngine);
    destroyLocalSDClient();
    // Pending delayed subscriptions go with the client.
    if (mLocalSDClient)
    {
        // The keys of the map are timer ids. They are deleted in the engine so that none fires for
        // a subscription that is gone.
        TLockGuard<CRecursiveMutex> g(mLocalSDClient->mDelayedSubscribesMutex);
        for (const auto& e : mLocalSDClient->mDelayedSubscribes)
            mCommEngine.deleteTimer(e.first);
        mLocalSDClient->mDelayedSubscribes.clear();
    }
    // Another holder may still use the shared state, so it is cleared just when this is the last
    // reference.
    if (mspPrivate.use_count() == 1)
        mspPrivate->clearAll();
    mspPrivate.reset();
    TLockGuard<CRecursiveMutex> g(mQueueMutex);
    // Dropping the commands runs their destructors, which free what they own, such as received
    // data that was not handled.
    mCommandQueue.clear();
}

pthread_t CSomeIPProtocolAdapter::currentThreadId()
{
    return pthread_self();
}

// False on every thread until the first singleDispatch() has recorded its thread, because the id
// is 0 until then.
bool CSomeIPProtocolAdapter::canDispatchInThisThread() const
{
    const pthread_t id = mDispatchThreadId.load();
    return id != 0 && pthread_equal(id, currentThreadId());
}

// A snapshot: another thread may change the queue as soon as the lock is released.
bool CSomeIPProtocolAdapter::haveQueueData()
{
    TLockGuard<CRecursiveMutex> g(mQueueMutex);
    return !mCommandQueue.empty();
}

size_t CSomeIPProtocolAdapter::queuedCommands()
{
    TLockGuard<CRecursiveMutex> g(mQueueMutex);
    return mCommandQueue.size();
}

// May be called from any thread. The lock is released before the wakeup, so the woken thread
// doesn't have to wait for it.
void CSomeIPProtocolAdapter::enqueue(const std::shared_ptr<PACommand>& cmd)
{
    assert(cmd && "cmd");
    {
        TLockGuard<CRecursiveMutex> g(mQueueMutex);
        mCommandQueue.push_back(cmd);
    }
    // The dispatch thread drains its own commands at its next step.
    if (!canDispatchInThisThread())
        mCommEngine.wakeup();
}

// Takes the oldest command. last is read under the same lock and says that nothing waits behind
// it; it is also true for an empty queue.
std::shared_ptr<PACommand> CSomeIPProtocolAdapter::dequeue(bool& last)
{
    TLockGuard<CRecursiveMutex> g(mQueueMutex);
    last = mCommandQueue.size() <= 1;
    if (mCommandQueue.empty())
        return nullptr;
    auto cmd = mCommandQueue.front();
    mCommandQueue.pop_front();
    return cmd;
}

// Compares pointers, not contents. If the dispatch thread has already taken the command, nothing
// is found and nothing happens.
void CSomeIPProtocolAdapter::removeCmdFromQueue(const std::shared_ptr<PACommand>& cmd)
{
    TLockGuard<CRecursiveMutex> g(mQueueMutex);
    for (auto it = mCommandQueue.begin(); it != mCommandQueue.end(); ++it)
        if (*it == cmd)
        {
            mCommandQueue.erase(it);
            return;
        }
}

// The function runs later, on the dispatch thread, in singleDispatch().
void CSomeIPProtocolAdapter::enqueueGenericFunction(GenericFunction* f)
{
    logDebug() << "CSomeIPProtocolAdapter::enqueueGenericFunction" << CLogger::_ENDLOG;
    enqueue(std::make_shared<GenericFunctionCommand>(f));
}

// Runs at most one command and returns 1 when more were waiting, otherwise 0, so a caller can loop
// until 0. The first thread to call it becomes the dispatch thread, and later calls must come from
// that thread. Commands with a semaphore have a caller blocked in waitForResult(); the others are
// fire and forget.
int CSomeIPProtocolAdapter::singleDispatch()
{
    if (mDispatchThreadId.load() == 0)
        mDispatchThreadId.store(currentThreadId());
    assert(pthread_equal(mDispatchThreadId.load(), currentThreadId()) && "mDispatchThreadId == currentThreadId()");
    bool last = true;
    std::shared_ptr<PACommand> cmd = dequeue(last);
    if (!cmd)
        return 0;
    logDebug() << "CSomeIPProtocolAdapter::singleDispatch: cmd=" << cmd->mType << CLogger::_ENDLOG;
    switch (cmd->mType)
    {
    case ADD_SERVER:
    {
        auto* c = static_cast<AddServerCommand*>(cmd.get());
        _addServer(*c->mpConfig, c->mServer);
        break;
    }
    case REMOVE_SERVER:
    {
        auto* c = static_cast<RemoveServerCommand*>(cmd.get());
        // The result is stored before the post, because the waiting caller reads it as soon as it
        // is released. The other synchronous commands keep the same order.
        c->mResult = _removeServer(c->mServiceID, c->mInstanceID);
        c->mSem.post();
        break;
    }
    case CONNECT_CLIENT:
        _connectClient(*static_cast<ConnectClientCommand*>(cmd.get()));
        break;
    case DISCONNECT_CLIENT:
    {
        auto* c = static_cast<DisconnectClientCommand*>(cmd.get());
        c->mResult = _disconnectClient(*c);
        c->mSem.post();
        break;
    }
    case FIND_SERVICE:
    {
        auto* c = static_cast<FindServiceCommand*>(cmd.get());
        _findService(c->mServiceID, c->mInstanceID, c->mMajorVersion, c->mMinorVersion, c->mClientID, c->mClient);
        break;
    }
    case STOP_FIND_SERVICE:
    {
        auto* c = static_cast<StopFindServiceCommand*>(cmd.get());
        _stopFindService(c->mServiceID, c->mInstanceID, c->mMajorVersion, c->mMinorVersion, c->mClientID);
        break;
    }
    case SUBSCRIBE:
    {
        auto* c = static_cast<SubscribeCommand*>(cmd.get());
        _subscribeEventGroup(c->mServiceID, c->mClientID, c->mEventGroupID, c->mInstanceID, c->mTCPConnection,
                             c->mUDPConnection);
        break;
    }
    case STOP_SUBSCRIBE:
    {
        auto* c = static_cast<StopSubscribeCommand*>(cmd.get());
        _stopsubscribeEventGroup(c->mServiceID, c->mClientID, c->mEventGroupID);
        break;
    }
    case SUBSCRIBE_ACK:
    {
        auto* c = static_cast<SubscribeAckCommand*>(cmd.get());
        _subscribeEventGroupAck(c->mSessionID, c->mMulticastTuple, c->mServer, c->mEventGroupID);
        break;
    }
    case CONNECT_SUBSCRIBED_CLIENT:
    {
        auto* c = static_cast<ConnectSubscribedClientCommand*>(cmd.get());
        c->mResult = _connectSubscribedClient(*c->mpHandle);
        c->mSem.post();
        break;
    }
    case HANDLE_SOCKET_ERROR:
    {
        auto* c = static_cast<HandleSocketErrorCommand*>(cmd.get());
        // An acceptor takes precedence. For a connection, the addresses captured when the command
        // was built are passed along, so they are known even if the socket no longer has them.
        if (c->mAcceptor)
            _handleAcceptorError(c->mAcceptor, c->mErrno);
        else
            _handleSocketError(c->mSenderReceiver, c->mErrno, c->mLocalIP, c->mLocalPort, c->mPeerIP, c->mPeerPort);
        break;
    }
    case HANDLE_DATA:
    {
        auto* c = static_cast<HandleDataCommand*>(cmd.get());
        // The command holds the connection weakly, so it may have gone while the data was queued.
        // The data is then counted as dropped and freed by the command's destructor.
        auto sr = c->mSenderReceiver.lock();
        if (!sr)
        {
            CInputDropCounters::add(CInputDropCounters::SenderReceiverGone);
            logWarning() << "CSomeIPProtocolAdapter::singleDispatch(): HandleDataCommand with invalid SenderReceiver"
                         << CLogger::_ENDLOG;
            break;
        }
        unsigned char* data = c->mpData;
        // Ownership of the bytes passes to _handleData(). Without the null, the command's
        // destructor would free them a second time. The two addresses stay with the command and
        // are valid just for the call.
        c->mpData = nullptr;
        _handleData(sr, data, c->mLength, c->mpFrom, c->mpTo);
        break;
    }
    case ENQUEUE_GENERIC_FUNCTION:
    {
        logDebug() << "CSomeIPProtocolAdapter::ENQUEUE_GENERIC_FUNCTION" << CLogger::_ENDLOG;
        (*static_cast<GenericFunctionCommand*>(cmd.get())->mpFunction)();
        break;
    }
    case HANDLE_TCP_CONNECTED:
        _handleConnected(static_cast<HandleTCPConnectedCommand*>(cmd.get())->mSenderReceiver);
        break;
    case HANDLE_TCP_CONNECT_FAILED:
        _handleConnectFailed(static_cast<HandleTCPConnectFailedCommand*>(cmd.get())->mSenderReceiver);
        break;
    default:
        break;
    }
    // last dates from the dequeue, so commands that the handler queued itself don't show in this
    // result; haveQueueData() sees them.
    return last ? 0 : 1;
}

// Makes a queued command synchronous: queue it, block until the dispatch thread posts sem, then
// read result. Both references point into cmd, which the caller's shared pointer keeps alive.
// Don't call it on the dispatch thread: that thread would wait for itself until the time-out.
int CSomeIPProtocolAdapter::waitForResult(const std::shared_ptr<PACommand>& cmd, CSemaphore& sem, int& result,
                                          const char* what)
{
    enqueue(cmd);
    if (sem.waitFor(kSyncWaitMs) != 0)
    {
        // Saved at once, since the logging below may change errno.
        const int e = errno;
        logError() << "CSomeIPProtocolAdapter::Sem wait failed :  " << e << ":" << strerror(e) << CLogger::_ENDLOG;
        // A command that has not started is withdrawn, so it can't take effect after the caller
        // was told -1. One that is already running still completes.
        removeCmdFromQueue(cmd);
        logWarning() << what << CLogger::_ENDLOG;
        return -1;
    }
    return result;
}

// Keeps the connection alive and copies the header, so a reply can be built after the request's
// buffer is gone. header must have 16 readable bytes.
PendingRequestHandle::PendingRequestHandle(std::shared_ptr<sender_receiver_t> sr, const unsigned char* header)
    : mSenderReceiver(std::move(sr)), mpHeader(new unsigned char[16])
{
    std::memcpy(mpHeader, header, 16);
}

PendingRequestHandle::~PendingRequestHandle()
{
    delete[] mpHeader;
}

// The addresses are read through mSenderReceiver because sr has been moved from and is empty; that
// member must therefore be declared before them. Without a connection they are 0.
HandleSocketErrorCommand::HandleSocketErrorCommand(std::shared_ptr<sender_receiver_t> sr, int err)
    : PACommand(HANDLE_SOCKET_ERROR), mSenderReceiver(std::move(sr)), mErrno(err),
      mLocalIP(mSenderReceiver ? mSenderReceiver->getLocalIP() : 0),
      mLocalPort(mSenderReceiver ? mSenderReceiver->getLocalPort() : 0),
      mPeerIP(mSenderReceiver ? mSenderReceiver->getPeerIP() : 0),
      mPeerPort(mSenderReceiver ? mSenderReceiver->getPeerPort() : 0)
{
}

// Takes over data, which must come from new[], and clones both addresses, so the caller keeps its
// own. The weak pointer prevents queued data from keeping a closed connection alive.
HandleDataCommand::HandleDataCommand(std::weak_ptr<sender_receiver_t> sr, unsigned char* data, unsigned int len,
                                     sockaddr* from, sockaddr* to)
    : PACommand(HANDLE_DATA), mSenderReceiver(std::move(sr)), mpData(data), mLength(len), mpFrom(clone(from)),
      mpTo(clone(to))
{
}

HandleDataCommand::~HandleDataCommand()
{
    delete[] mpData;
    releaseClone(mpFrom);
    releaseClone(mpTo);
}

} // namespace SomeIP
