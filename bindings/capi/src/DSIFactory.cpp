/*
 * Creates proxies and stub adapters over one DSI connection and answers which service instances
 * the registry knows. The connection is driven either by the caller's main loop context, through a
 * dispatch source, a watch and a timeout, or by a thread that the factory starts and joins itself.
 * Creation functions are registered by interface name in static maps; createProxy() and
 * createStubAdapter() look them up and pass them DSI names obtained through ServiceConfig.
 * Instance queries turn ids into registry patterns: the synchronous forms run on the caller's
 * thread, the Async forms queue the same code on the connection.
 */
#include <capi/DSIFactory.hpp>
#include <capi/DSIMainLoopSources.hpp>
#include <capi/DSIServiceConfig.hpp>
#include <capi/DSIServicePublisher.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <svclink/DSIConnection.hpp>
#include <svclink/DSINameregistry.hpp>

#include <sbclient/SBClient.h>
#include <sbclient/SBRecords.h>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyThreadCtrl.hpp>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace CommonAPI
{
namespace DSI
{
namespace
{
CZyTraceScopeDef sFactoryScopeDef("CommonAPI_DSI", "Factory");
CZyTraceScope const sFactoryTrace(sFactoryScopeDef);

char const* const kMainLoopThreadName = "CA_DSI_mainloop";
// The registry's pattern buffer, terminator included.
std::size_t const kPatternRoom = 256;

// A name as a literal of a pattern: every metacharacter escaped, so that a
// name matches only itself.
std::string literal(std::string const& name)
{
    std::string out;
    for (char c : name)
    {
        // "a.b" becomes "a\.b"; left as it is, the dot would also match "a_b".
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

// The registry's answer to pattern with room for capacity names; false
// when it could not be asked.
bool matchInterfaces(std::string const& pattern, int capacity, std::vector<SFNDInterfaceDescription>& found, int& rc)
{
    // The registry writes straight into the vector's storage, so it gets its full size first and
    // is cut to the reported count afterwards. A failed call leaves it empty, with the reason in
    // rc.
    found.assign(static_cast<std::size_t>(capacity), SFNDInterfaceDescription());
    int count = 0;
    rc = CDSINameregistry::matchInterfaceList(pattern.c_str(), found.data(), capacity, count);
    found.resize(rc == 0 && count > 0 ? static_cast<std::size_t>(count) : 0u);
    return rc == 0;
}

// Started with the self-hosted loop; tells the constructor that it runs.
struct SStartup
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool running = false;

    // The first report wins. After a successful start, started() has already reported true, and
    // the report(false) that follows the return of start() changes nothing. If the connection
    // never starts, that later report is the first one and releases the waiting constructor with
    // running still false.
    void report(bool isRunning)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (done)
            return;
        done = true;
        running = isRunning;
        changed.notify_all();
    }
    static void started(void* self) { static_cast<SStartup*>(self)->report(true); }
};

// Adapts a callable to the function object that the connection's queue takes. It holds the
// callable by value, so only what the callable itself refers to has to outlive the queueing.
template <class F> class CQueuedFunction : public CDSIGenericFunction
{
public:
    explicit CQueuedFunction(F function) : mFunction(std::move(function)) {}
    void operator()() override { mFunction(); }

private:
    F mFunction;
};

template <class F> bool enqueue(CDSIConnection& connection, F function)
{
    CDSIGenericFunction* const queued = new CQueuedFunction<F>(std::move(function));
    // After an accepted call this code no longer touches the object; a refused one still belongs
    // here and is deleted below.
    if (connection.enqueueGenericFunction(queued))
        return true;
    delete queued;
    return false;
}
} // namespace

// Both maps start as null by constant initialization, which precedes every dynamic initializer. A
// registration made from a static object elsewhere therefore finds a valid null and creates the
// map itself.
std::unordered_map<std::string, Factory::ProxyFactoryFunction>* Factory::registeredProxyFactoryFunctions_ = nullptr;
std::unordered_map<std::string, Factory::AdapterFactoryFunction>* Factory::registeredAdapterFactoryFunctions_ = nullptr;

// The given context, or its absence, selects the mode for the factory's whole life. Members are
// initialized in declaration order, so mContext has to be declared before mPendingRequestManager,
// which is built from it. In self-hosted mode the constructor blocks until the new thread has
// reported success or failure.
Factory::Factory(std::shared_ptr<CommonAPI::Runtime> runtime, MiddlewareInfo const* middlewareInfo,
                 std::shared_ptr<MainLoopContext> context)
    : CommonAPI::Factory(std::move(runtime), middlewareInfo), mContext(std::move(context)),
      mPendingRequestManager(new PendingRequestManager(mContext))
{
    if (mContext)
    {
        sFactoryTrace.sendMessage("Attaching mainloop context...");
        mConnection.reset(new CDSIConnection(true));
        mConnection->setMultithreaded();
        ZY_ASSERT_MSG(mConnection->init(), "connection_->init()");
        // The three helpers refer to the connection, and the watch also lists the dispatch source
        // as its dependent, hence this order: connection, source, watch, timeout.
        mDispatchSource.reset(new DispatchSource(*mConnection));
        mContext->registerDispatchSource(mDispatchSource.get(), DispatchPriority::DEFAULT);
        mWatch.reset(new Watch(*mDispatchSource, mContext));
        mTimeout.reset(new Timeout(*mConnection, mContext));
        return;
    }
    sFactoryTrace.sendMessage("Starting self-hosted mainloop...");
    mConnection.reset(new CDSIConnection(false));
    mConnection->setMultithreaded();
    // Without a context the manager has no timeout source registered, so a periodic callback of
    // the connection expires its requests. It is set up before the thread starts the connection.
    mPendingRequestManager->registerConnection(*mConnection);
    // Shared: the thread reports its end after the constructor returned.
    std::shared_ptr<SStartup> const startup = std::make_shared<SStartup>();
    mMainLoopThread = std::thread(
        [this, startup]
        {
            CZyThreadCtrl::setThreadName(CZyThreadCtrl::getCurrentThreadId(), kMainLoopThreadName);
            sFactoryTrace.sendFormattedMessage("Started mainloop thread '%s', id=%d", kMainLoopThreadName,
                                               CZyThreadCtrl::getCurrentThreadId());
            mConnection->start(&SStartup::started, startup.get());
            // A connection that did not start returns at once.
            startup->report(false);
        });
    std::unique_lock<std::mutex> lock(startup->mutex);
    // The predicate covers a report that comes before the wait begins, as well as spurious
    // wakeups. After a failed start the thread object stays joinable, so the destructor still
    // takes its stop and join branch.
    startup->changed.wait(lock, [&startup] { return startup->done; });
    if (!startup->running)
        sFactoryTrace.sendError("Factory: the connection of the self-hosted mainloop did not start");
}

Factory::~Factory()
{
    // The publisher is told first, while the connection still exists.
    ServicePublisher::getInstance()->notifyFactoryDeath(this);
    // A joinable thread marks the self-hosted mode. The join has to come before the members go,
    // because the thread's function uses the connection through this.
    if (mMainLoopThread.joinable())
    {
        mConnection->stop(0);
        mMainLoopThread.join();
    }
    else
        mConnection->deinit();
    // Users go before what they use. The timeout and the watch deregister themselves in their
    // destructors; the dispatch source does not, so it is taken out of the context here before it
    // is deleted. The connection goes before the pending request manager because, in self-hosted
    // mode, it may hold the manager as its periodic callback.
    mTimeout.reset();
    mWatch.reset();
    if (mDispatchSource && mContext)
        mContext->deregisterDispatchSource(mDispatchSource.get());
    mDispatchSource.reset();
    mConnection.reset();
    mPendingRequestManager.reset();
}

void Factory::registerProxyFactoryMethod(std::string const& interfaceName, ProxyFactoryFunction function)
{
    if (registeredProxyFactoryFunctions_ == nullptr)
        registeredProxyFactoryFunctions_ = new std::unordered_map<std::string, ProxyFactoryFunction>();
    sFactoryTrace.sendFormattedMessage("Registered factory function for proxy of interface '%s'",
                                       interfaceName.c_str());
    // emplace() keeps an existing entry: a second registration for the same interface is traced
    // but leaves the first function in place.
    registeredProxyFactoryFunctions_->emplace(interfaceName, function);
}

void Factory::registerAdapterFactoryMethod(std::string const& interfaceName, AdapterFactoryFunction function)
{
    if (registeredAdapterFactoryFunctions_ == nullptr)
        registeredAdapterFactoryFunctions_ = new std::unordered_map<std::string, AdapterFactoryFunction>();
    sFactoryTrace.sendFormattedMessage("Registered stub adapter function of interface '%s'", interfaceName.c_str());
    // As with proxies, the first function registered for an interface stays.
    registeredAdapterFactoryFunctions_->emplace(interfaceName, function);
}

bool Factory::unregisterService(std::string const& participantId, std::string const& serviceName,
                                std::string const& domain)
{
    // The publisher's key is the full address in the order domain, service, participant, for
    // example "local:a.b.C:x.y".
    return ServicePublisher::getInstance()->unregisterService(domain + ":" + serviceName + ":" + participantId);
}

std::vector<std::string> Factory::getAvailableServiceInstances(std::string const& serviceName,
                                                               std::string const& domain)
{
    std::vector<std::string> result;
    // Capturing a local by reference works because the internal query calls its callback exactly
    // once, before it returns. Deferring that callback would leave the reference dangling.
    getAvailableServiceInstancesInternal([&result](std::vector<std::string>& found) { result = found; }, serviceName,
                                         domain);
    return result;
}

bool Factory::isServiceInstanceAlive(std::string const& serviceAddress)
{
    std::string domain;
    std::string serviceName;
    std::string participantId;
    // An address that does not split into its three parts counts as not alive, and the registry is
    // not asked.
    if (!splitValidAddress(serviceAddress, domain, serviceName, participantId))
        return false;
    return isServiceInstanceAlive(participantId, serviceName, domain);
}

bool Factory::isServiceInstanceAlive(std::string const& participantId, std::string const& serviceName,
                                     std::string const& domain)
{
    bool alive = false;
    // Relies on the callback running before the call returns, like getAvailableServiceInstances().
    isServiceInstanceAliveInternal([&alive](bool answer) { alive = answer; }, participantId, serviceName, domain);
    return alive;
}

void Factory::getAvailableServiceInstancesAsync(GetAvailableServiceInstancesCallback callback,
                                                std::string const& serviceName, std::string const& domain)
{
    // Everything is captured by value, since the arguments may be gone when the connection runs
    // the function. No this is captured either, so the query itself does not touch the factory.
    enqueue(*mConnection,
            [callback, serviceName, domain] { getAvailableServiceInstancesInternal(callback, serviceName, domain); });
}

void Factory::isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback, std::string const& serviceAddress)
{
    std::string domain;
    std::string serviceName;
    std::string participantId;
    if (splitValidAddress(serviceAddress, domain, serviceName, participantId))
        isServiceInstanceAliveAsync(callback, participantId, serviceName, domain);
}

void Factory::isServiceInstanceAliveAsync(IsServiceInstanceAliveCallback callback, std::string const& participantId,
                                          std::string const& serviceName, std::string const& domain)
{
    enqueue(*mConnection, [callback, participantId, serviceName, domain]
            { isServiceInstanceAliveInternal(callback, participantId, serviceName, domain); });
}

// Returns an empty pointer when the ids disagree or when no creation function is registered for
// the interface. The domain is ignored. With no configuration entry, service "a.b.C" and
// participant "x.y" reach the creation function as "a_b_C" and "x_y".
std::shared_ptr<CommonAPI::Proxy> Factory::createProxy(char const* interfaceId, std::string const& participantId,
                                                       std::string const& serviceName, std::string const&)
{
    // The null test has to come first: comparing a std::string with a null char pointer is
    // undefined.
    if (!ZY_ASSERT_MSG(interfaceId != nullptr && serviceName == interfaceId, "interfaceId == serviceName"))
        return std::shared_ptr<CommonAPI::Proxy>();
    sFactoryTrace.sendFormattedMessage("Creating proxy for '%s'", interfaceId);
    ServiceConfig::ServiceEntry const entry =
        ServiceConfig::getInstance().getTransportOptions(serviceName, participantId);
    if (registeredProxyFactoryFunctions_ == nullptr)
        return std::shared_ptr<CommonAPI::Proxy>();
    auto const function = registeredProxyFactoryFunctions_->find(interfaceId);
    if (function == registeredProxyFactoryFunctions_->end())
        return std::shared_ptr<CommonAPI::Proxy>();
    std::shared_ptr<Proxy> const proxy =
        function->second(participantId, ServiceConfig::toDSIName(entry.dsiAlias.servicename),
                         ServiceConfig::toDSIName(entry.dsiAlias.rolename), *mConnection);
    // The proxy receives a plain pointer; the manager stays owned by the factory, which destroys
    // it last.
    if (proxy)
        proxy->setPendingRequestManager(mPendingRequestManager.get());
    return proxy;
}

bool Factory::registerAdapter(std::shared_ptr<StubBase> stub, char const* interfaceId, std::string const& participantId,
                              std::string const& serviceName, std::string const& domain)
{
    return CommonAPI::Factory::registerAdapter(stub, interfaceId, participantId, serviceName, domain);
}

// Follows the same lookup as createProxy(), but also hands over the stub and the transports that
// the entry allows.
std::shared_ptr<StubAdapter> Factory::createStubAdapter(std::shared_ptr<StubBase> stub, char const* interfaceId,
                                                        std::string const& participantId,
                                                        std::string const& serviceName, std::string const&)
{
    if (!ZY_ASSERT_MSG(interfaceId != nullptr && serviceName == interfaceId, "interfaceId == serviceName"))
        return std::shared_ptr<StubAdapter>();
    ServiceConfig::ServiceEntry const entry =
        ServiceConfig::getInstance().getTransportOptions(serviceName, participantId);
    if (registeredAdapterFactoryFunctions_ == nullptr)
        return std::shared_ptr<StubAdapter>();
    auto const function = registeredAdapterFactoryFunctions_->find(interfaceId);
    if (function == registeredAdapterFactoryFunctions_->end())
        return std::shared_ptr<StubAdapter>();
    std::shared_ptr<StubAdapter> const adapter = function->second(
        participantId, ServiceConfig::toDSIName(entry.dsiAlias.servicename),
        ServiceConfig::toDSIName(entry.dsiAlias.rolename), entry.tcpAllowed, entry.ipcAllowed, *mConnection, stub);
    // init() runs only after the creation function has returned a complete adapter.
    if (adapter)
        adapter->init();
    return adapter;
}

// Looks for exactly one registered name, "<role>.<interface>", anchored at both ends. Role "x.y"
// and interface "a.b.C" give the pattern "^x_y\.a_b_C$". The callback is called once on every
// path, which the synchronous caller depends on.
void Factory::isServiceInstanceAliveInternal(IsServiceInstanceAliveCallback callback, std::string const& participantId,
                                             std::string const& serviceName, std::string const& domain)
{
    // Only the "local" domain is looked up; for others the answer is no, without a registry call.
    if (domain != "local")
    {
        callback(false);
        return;
    }
    ServiceConfig::ServiceEntry const entry =
        ServiceConfig::getInstance().getTransportOptions(serviceName, participantId);
    std::string const pattern = "^" + literal(ServiceConfig::toDSIName(entry.dsiAlias.rolename)) + "\\." +
                                literal(ServiceConfig::toDSIName(entry.dsiAlias.servicename)) + "$";
    // The terminator counts, so a pattern of 255 characters still fits and one of 256 does not.
    // Escaping is already included in that length.
    if (pattern.size() + 1 > kPatternRoom)
    {
        sFactoryTrace.sendFormattedError("Factory::isServiceInstanceAlive: name too long for the registry: '%s.%s'",
                                         entry.dsiAlias.rolename.c_str(), entry.dsiAlias.servicename.c_str());
        callback(false);
        return;
    }
    std::vector<SFNDInterfaceDescription> found;
    int rc = 0;
    bool alive = false;
    // One match is enough for a yes. With room for two, a result that overflows is itself proof
    // that the name is registered, hence the special case below.
    if (matchInterfaces(pattern, 2, found, rc))
        alive = !found.empty();
    else if (rc == SB_FNDBadArgument)
        alive = true; // more registrations of the name than the room for two
    else
        sFactoryTrace.sendFormattedError(
            "Factory::isServiceInstanceAlive: failed to call SBMatchInterfaceList() : rc=%d", rc);
    callback(alive);
}

// Gathers addresses for the service under its own name and under each configured alias, and
// reports them in a single callback. A candidate that cannot be queried is skipped, so the others
// still contribute.
void Factory::getAvailableServiceInstancesInternal(GetAvailableServiceInstancesCallback callback,
                                                   std::string const& serviceName, std::string const& domain)
{
    std::vector<std::string> addresses;
    if (domain != "local")
    {
        callback(addresses);
        return;
    }
    ServiceConfig& config = ServiceConfig::getInstance();
    std::vector<std::string> candidates = config.resolveAlias(serviceName);
    candidates.push_back(serviceName);
    for (std::string const& candidate : candidates)
    {
        // Suppose an entry "a.b.C:x.y" has the alias "Old_If:role1". The candidate "Old_If" gives
        // the pattern "\.Old_If$", the registered name "role1.Old_If" matches, fromDSI() turns it
        // back into "a.b.C" and "x.y", and the address becomes "local:a.b.C:x.y".
        std::string const name = ServiceConfig::toDSIName(candidate);
        // A registered name is "<role>.<interface>".
        std::string const pattern = "\\." + literal(name) + "$";
        if (pattern.size() + 1 > kPatternRoom)
        {
            sFactoryTrace.sendFormattedError(
                "Factory::getAvailableServiceInstances: name too long for the registry: '%s'", candidate.c_str());
            continue;
        }
        std::vector<SFNDInterfaceDescription> found;
        int rc = 0;
        if (!matchInterfaces(pattern, 50, found, rc))
        {
            sFactoryTrace.sendFormattedError(
                "Factory::getAvailableServiceInstances: failed to call SBMatchInterfaceList() : rc=%d", rc);
            continue;
        }
        for (SFNDInterfaceDescription const& d : found)
        {
            // strnlen() bounds the read to the array, so a name that fills it without a terminator
            // is still read correctly.
            std::string const registered(d.name, strnlen(d.name, sizeof d.name));
            std::string::size_type const dot = registered.find('.');
            // The pattern is anchored only at the end, so "q.x.Old_If" matches it too. The text
            // after the first dot is then "x.Old_If", not "Old_If", and the name is passed over.
            if (dot == std::string::npos || registered.compare(dot + 1, std::string::npos, name) != 0)
                continue;
            std::pair<std::string, std::string> const ids = config.fromDSI(name, registered.substr(0, dot));
            // An alias can be shared by several services, so only names that map back to the
            // requested one are kept.
            if (ids.first == serviceName)
                addresses.push_back("local:" + ids.first + ":" + ids.second);
        }
    }
    callback(addresses);
}
} // namespace DSI
} // namespace CommonAPI
