// The component mux of a service thread.
#include <model/ZyComponentMux.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyServiceEvents.hpp>

#include <transport/ZyDSITables.hpp>

#include <runtime/ZyThread.hpp>
#include <runtime/ZyThreadLocalStorage.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyKernelTrace.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

// Owns the components of one thread, creates them on demand and routes component events to their
// consumers. Each thread holds its own mux in thread-local storage, and the static functions work
// on the calling thread's mux. An incoming event goes to the consumer at its target index; if that
// slot is empty, loadId runs the creator, whose component fills its slots through
// registerComponent while mLoadingIndex is set. Notify requests that must not trigger a load wait
// in mParked until another event does. Interfaces with controlled registration also keep a list of
// connected proxies, which are told whenever the registration changes.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentMux_processEvent(
    "sys_orvex_comm_component_CZyComponentMux", "processEvent");
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentMux_loadId("sys_orvex_comm_component_CZyComponentMux",
                                                                          "loadId");

namespace
{
char const* const sSource = "CZyComponentMux";
// Null until registerComponents has run in this thread, and null again after unregisterComponents,
// so each static function checks it first.
TZyThreadLocalPtr<CZyComponentMux> sMux;

char const* classNameOf(CZyComponentEvent const& event)
{
    char const* const name = event.getClassID().getName();
    return name != nullptr ? name : "???";
}

// Keeps null names away from the %s formats and from the load notification.
char const* orEmpty(char const* text)
{
    return text != nullptr ? text : "";
}
} // namespace

// Must run on the thread the mux will serve, because mContextId is taken from the current thread
// and processEvent rejects events for any other context. A negative count is treated as zero,
// which leaves all the tables empty.
CZyComponentMux::CZyComponentMux(tCreator const* creators, int count, CZyComponentAddress const& loadNotification,
                                 CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config)
    : mpCreators(creators), mLoadingIndex(-1), mLoadNotification(loadNotification), mpLoadedBy(nullptr),
      mRegistry(registry), mpConfig(config), mContextId(CZyThread::currentContextID()), mCount(count > 0 ? count : 0)
{
    mParked.reserve(static_cast<std::size_t>(mCount));
    for (int i = 0; i < mCount; ++i)
    {
        // The four tables run in parallel and share the component index, so each needs exactly
        // mCount elements. Consumers are stored per interface index, while components and parked
        // events are stored under the creator index.
        mConsumers.push_back(nullptr);
        mComponents.push_back(nullptr);
        mParked.push_back(TZyPtrVector<CZyComponentEvent>(10));
        mRegisterInfos.push_back(CRegisterInfo());
    }
    // An interface the registry does not mark as to be registered starts as controlled and
    // unregistered, and stays so until setInterfaceRegistration switches it on. Index 0 is left
    // out, as it never gets a component.
    for (int i = 1; i < mCount; ++i)
    {
        if (!CZyComponentRegistry::isToBeRegistered(mRegistry, CZyComponentAddress(mContextId, i)))
        {
            mRegisterInfos[static_cast<std::size_t>(i)].controlled = true;
            mRegisterInfos[static_cast<std::size_t>(i)].registered = false;
        }
    }
}

// Deletes the components from the highest index down, then the events still parked.
CZyComponentMux::~CZyComponentMux()
{
    for (int i = mCount - 1; i >= 0; --i)
    {
        // The slot is emptied before the component goes, so this index no longer leads to a
        // consumer that is being destroyed.
        mConsumers.replace(i, nullptr);
        CZyComponent* const component = mComponents.get(i);
        if (component != nullptr)
        {
            // Makes the dying component the current one, so code run by its destructor is
            // attributed to it. The index sits in the upper 16 bits and the context in the lower:
            // index 2 in context 5 gives 0x00020005.
            CZyComponentReferenceSingleton::setComponentReference((static_cast<std::uint32_t>(i) << 16) | mContextId);
            // The configuration must outlive the component, whose destructor may still use it. Its
            // pointers and destroy functions are therefore copied out first, since they cannot be
            // read from the object after the delete.
            CZyComponent::tConfigurationDestructor const destroyConfig = component->mpConfigurationDestructor;
            CZyComponent::tArrayConfigurationDestructor const destroyArray = component->mpArrayConfigurationDestructor;
            void* const configuration = component->mpConfiguration;
            void** const arrayConfiguration = component->mpArrayConfiguration;
            delete component;
            destroyConfig(configuration);
            destroyArray(arrayConfiguration);
            mComponents.replace(i, nullptr);
        }
    }
    for (TZyPtrVector<CZyComponentEvent>& parked : mParked)
    {
        // Parked events were withdrawn from the dispatcher with skipDeletion, so the mux has to
        // free those that were never handed on.
        for (std::size_t k = 0; k < parked.size(); ++k)
        {
            delete parked[k];
        }
        parked.clear();
    }
}

// ---- thread's mux ----

void CZyComponentMux::registerComponents(tCreator const* creators, int count,
                                         CZyComponentAddress const& loadNotification,
                                         CZyComponentRegistry const& registry,
                                         ZyApplication::SZyDSIConfig const* config)
{
    // While this thread already has a mux it is kept, and the creators, registry and configuration
    // of a further call are ignored.
    if (sMux.get() == nullptr)
    {
        sMux.set(new CZyComponentMux(creators, count, loadNotification, registry, config));
    }
    CZyComponentMux* const mux = sMux.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "registerComponents: no mux in this thread");
        return;
    }
    CZyEvent::addListener(CZyComponentEvent::sClassID, *mux);
}

void CZyComponentMux::unregisterComponents()
{
    CZyComponentMux* const mux = sMux.get();
    if (mux == nullptr)
    {
        return;
    }
    // The listener goes first, so that no event can be dispatched to a mux that is being deleted.
    CZyEvent::removeListener(CZyComponentEvent::sClassID, *mux);
    delete mux;
    sMux.set(nullptr);
}

CZyComponentMux* CZyComponentMux::getMux()
{
    return sMux.get();
}

// Yields -2 without a mux, -1 when nothing is being loaded or handled, and otherwise the index of
// the interface being loaded or receiving an event.
int CZyComponentMux::activeComponent()
{
    CZyComponentMux const* const mux = sMux.get();
    return mux != nullptr ? mux->mLoadingIndex : -2;
}

char const* CZyComponentMux::interfaceName(int index) const
{
    return CZyComponentRegistry::getComponentInterfaceName(mRegistry, CZyComponentAddress(mContextId, index));
}

// ---- events ----

void CZyComponentMux::deliver(CZyComponentEvent const& event, IZyComponentConsumer& consumer, int index)
{
    // Marks the consumer as active for the length of the call. This is also what lets it call
    // registerComponent from inside its event handling, since that function demands an index of at
    // least 1.
    mLoadingIndex = index;
    // The current reference decides what CZyComponentInfo::getCurrent() and the trace output
    // report, so it has to be set before the consumer runs.
    CZyComponentReferenceSingleton::setComponentReference(consumer.getComponentReference());
    if (ZyKernelTrace::USE_KERNEL_EVENTS)
    {
        ZyKernelTrace::traceComponentActive_internal(consumer.getComponentReference());
    }
    consumer.processEvent(event);
    mLoadingIndex = -1;
}

// Runs one event through the checks, the registration bookkeeping and then delivery, parking or
// loading. The order matters: connects to controlled interfaces are recorded even when no consumer
// exists yet, and only an empty slot can lead to a load.
void CZyComponentMux::processEvent(CZyComponentEvent const& event)
{
    CZyComponentAddress const& target = event.getTarget();
    if (target.getContextID() != mContextId)
    {
        CZyString const origin = event.dumpOrigin(mRegistry);
        TZyFormatString<512u> const text("Got %s with invalid destination address from %s", classNameOf(event),
                                         origin.getBuffer());
        doAssert(__LINE__, sSource, text.getBuffer());
        return;
    }
    int const i = target.getIndex();
    if (i < 0 || i >= mCount)
    {
        doAssert(__LINE__, sSource, "component index out of range");
        return;
    }
    IZyComponentConsumer* const consumer = mConsumers.get(i);
    // Tells whether this event may cause a load. For a controlled interface a connect request
    // yields false, so proxies can connect without bringing the component to life. The flag does
    // not hold back delivery to a consumer that is already installed.
    bool const go = CZyComponentRegistry::isToBeRegistered(mRegistry, target)
                        ? true
                        : handleConnectRegistration(event, consumer != nullptr);
    if (consumer != nullptr)
    {
        deliver(event, *consumer, i);
        return;
    }
    if (!go || i == 0)
    {
        return;
    }
    int const creator = CZyComponentRegistry::getCreatorNdx(mRegistry, target);
    CZyServiceRequestEvent const* const request =
        runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    // A notify request for an interface that is not loaded on notification waits until some other
    // event loads the component. Other request types, such as REQUEST_LOAD_COMPONENT, pass this
    // test and load at once.
    if (!CZyComponentRegistry::isToBeLoadedOnNotification(mRegistry, target) && request != nullptr &&
        request->getRequestType() == ZyServices::REQUEST_NOTIFY)
    {
        if (ZY_ASSERT(creator > 0 && creator < mCount))
        {
            // Parking takes the event over from the dispatcher, which would otherwise delete it
            // after this call. The queue belongs to the creator, not the interface: if interfaces
            // 3 and 4 both have creator 3, their requests share mParked[3] and keep their common
            // arrival order.
            event.skipDeletion();
            mParked[static_cast<std::size_t>(creator)].push_back(const_cast<CZyComponentEvent*>(&event));
        }
        return;
    }

    std::uint32_t const sender = event.getSenderReference();
    // Splits the sender reference into context (lower 16 bits) and index (upper 16 bits) to look
    // up the sender's name. install reads mpLoadedBy while the component is being created, so it
    // must be set before loadId.
    mpLoadedBy = CZyComponentRegistry::getComponentInterfaceName(
        mRegistry, CZyComponentAddress(static_cast<unsigned short>(sender & 0xFFFFu), static_cast<int>(sender >> 16)));
    // The registry has no name for this sender. Index 0xFFFF gets a fixed name, others an empty
    // one.
    if (mpLoadedBy == nullptr)
    {
        mpLoadedBy = (sender >> 16) == 0xFFFFu ? "OrvexV2" : "";
    }
    loadId(i);
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentMux_processEvent);
    if (trace.getScopeDef()->isFlagSet(ZyTraceLevel::MESSAGE))
    {
        CZyString const origin = event.dumpOrigin(mRegistry);
        trace.sendMessageUnconditionally("Component %s loaded by Event %s from %s",
                                         CZyComponentInfo::getCurrent()->getName(), classNameOf(event),
                                         origin.getBuffer());
    }
    // The name is valid for this load only; interfaces installed later, outside a load, report an
    // empty loader.
    mpLoadedBy = nullptr;

    // With nothing parked for this creator, the trigger goes straight to the new consumer. If
    // loadId gave up, the slot is still empty and the assertion reports it.
    if (creator <= 0 || creator >= mCount || mParked[static_cast<std::size_t>(creator)].empty())
    {
        IZyComponentConsumer* const loaded = mConsumers.get(i);
        if (ZY_ASSERT(loaded != nullptr))
        {
            deliver(event, *loaded, i);
        }
        return;
    }
    // The oldest parked request goes first; the rest and the trigger follow
    // from the front of the second internal queue in arrival order.
    TZyPtrVector<CZyComponentEvent>& parked = mParked[static_cast<std::size_t>(creator)];
    // The trigger is about to enter the internal queue and must survive the end of this dispatch.
    event.skipDeletion();
    CZyComponentEvent* hand = const_cast<CZyComponentEvent*>(&event);
    // Works from the newest parked event back to the oldest, pushing the event in hand each time.
    // With A and B parked and trigger T, it pushes T, then B, and ends with A in hand, so the
    // handling order is A, B, T.
    while (!parked.empty())
    {
        hand->pushInInternalQueue();
        int const last = static_cast<int>(parked.size()) - 1;
        hand = parked.get(last);
        parked.erase(last);
    }
    // The event in hand may target another interface of the same component than the trigger did,
    // so its consumer is looked up again.
    int const k = hand->getTarget().getIndex();
    IZyComponentConsumer* const first = k >= 0 && k < mCount ? mConsumers.get(k) : nullptr;
    if (ZY_ASSERT(first != nullptr))
    {
        deliver(*hand, *first, k);
    }
    // The loop ran at least once, so this is a parked event and never the trigger, which now sits
    // in the queue. Nobody else frees it after skipDeletion.
    delete hand;
}

// Creates the component that provides interface id. The registry maps id to a creator index n, and
// mpCreators[n] builds the component, which installs its consumers during construction. One
// component can serve several interfaces: if ids 3, 4 and 5 all map to 3, whichever is requested
// first creates the component for all three.
void CZyComponentMux::loadId(int id)
{
    if (id <= 0 || id >= mCount)
    {
        doAssert(__LINE__, sSource, "loadId: component index out of range");
        return;
    }
    int const n = CZyComponentRegistry::getCreatorNdx(mRegistry, CZyComponentAddress(mContextId, id));
    if (n <= 0 || n >= mCount)
    {
        doAssert(__LINE__, sSource, "loadId: creator index out of range");
        return;
    }
    // processEvent comes here only when the slot of id is empty. A component that already exists
    // under n was thus created earlier without installing this interface, and creating it again
    // would not help.
    if (mComponents.get(n) != nullptr)
    {
        TZyFormatString<256u> const text("Component ??? did not install its interface %s ", orEmpty(interfaceName(id)));
        doAssert(__LINE__, sSource, text.getBuffer());
        return;
    }
    // Loads do not nest: mLoadingIndex holds one index, and a second load would overwrite the one
    // install relies on.
    if (mLoadingIndex != -1 || mpCreators == nullptr || mpCreators[n] == nullptr)
    {
        doAssert(__LINE__, sSource, "loadId: load under way or no creator");
        return;
    }
    // The creator index must itself be an entry that names itself as creator. With id 5 mapped to
    // 3, entry 3 must map to 3 as well; otherwise nothing is created.
    if (CZyComponentRegistry::getCreatorNdx(mRegistry, CZyComponentAddress(mContextId, n)) != n)
    {
        return;
    }
    // Opens the window in which registerComponent accepts calls. It holds the requested id, from
    // which install derives the creator again.
    mLoadingIndex = id;
    std::uint32_t const reference = (static_cast<std::uint32_t>(n) << 16) | mContextId;
    // Set before the creator runs, so the constructor already acts under the new component's own
    // reference, built from n and not from id.
    CZyComponentReferenceSingleton::setComponentReference(reference);
    CZyComponent* const component = mpCreators[n]();
    if (component == nullptr)
    {
        doAssert(__LINE__, sSource, "loadId: creator returned no component");
    }
    mComponents.replace(n, component);
    mLoadingIndex = -1;
    ZyKernelTrace::traceComponentCreated_internal(reference);

    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentMux_loadId);
    // The component has to install its main interface n and, checked next, the interface that was
    // asked for. Both failures are only reported; the component stays in mComponents.
    if (mConsumers.get(n) == nullptr)
    {
        trace.sendFormattedError("Component %s did not install its interface %s ",
                                 CZyComponentInfo::getCurrent()->getName(), orEmpty(interfaceName(n)));
        doAssert(__LINE__, sSource, "");
    }
    if (mConsumers.get(id) == nullptr)
    {
        trace.sendFormattedError("Component %s did not install the actually requested interface %s ",
                                 CZyComponentInfo::getCurrent()->getName(), orEmpty(interfaceName(id)));
        doAssert(__LINE__, sSource, "did not install the requested interface");
    }
}

// ---- installing consumers ----

CZyComponentAddress CZyComponentMux::registerComponent(char const* name, IZyComponentConsumer& consumer)
{
    CZyComponentMux* const mux = sMux.get();
    // An index below 1 means that no component of this thread is being created or handling an
    // event, so there is no creator to which the name could be matched.
    if (mux == nullptr || mux->mLoadingIndex < 1 || name == nullptr)
    {
        doAssert(__LINE__, sSource, "registerComponent outside a component's creation");
        return CZyComponentAddress::invalid;
    }
    return mux->install(name, consumer);
}

void CZyComponentMux::registerLoadedComponent(char const* name, IZyComponentConsumer* consumer)
{
    CZyComponentMux* const mux = sMux.get();
    if (mux == nullptr || mux->mLoadingIndex < 1 || name == nullptr || consumer == nullptr)
    {
        doAssert(__LINE__, sSource, "registerLoadedComponent outside a component's creation");
        return;
    }
    mux->install(name, *consumer);
}

// Puts the consumer into the slots that the registry lists for this interface name under the
// active component's creator, and returns the address of the slot filled last. Limiting the search
// to one creator keeps equal interface names of other components in the thread apart.
CZyComponentAddress CZyComponentMux::install(char const* name, IZyComponentConsumer& consumer)
{
    int const creator = CZyComponentRegistry::getCreatorNdx(mRegistry, CZyComponentAddress(mContextId, mLoadingIndex));
    TZyVector<int> indices;
    CZyComponentRegistry::getComponentIndices(mRegistry, indices, name, creator);
    if (indices.empty())
    {
        doAssert(__LINE__, sSource, "registerComponent: no interface of that name");
        return CZyComponentAddress::invalid;
    }
    int installed = -1;
    for (int const index : indices)
    {
        if (index < 0 || index >= mCount)
        {
            doAssert(__LINE__, sSource, "registerComponent: component index out of range");
            continue;
        }
        // An occupied slot is never overwritten. Finding the same consumer there is accepted
        // silently, a different one is reported.
        IZyComponentConsumer* const present = mConsumers.get(index);
        if (present == nullptr)
        {
            if (installed >= 0 && installed != index)
            {
                doAssert(__LINE__, sSource, "registerComponent: the name names more than one interface");
            }
            mConsumers.replace(index, &consumer);
            installed = index;
        }
        else if (present != &consumer)
        {
            doAssert(__LINE__, sSource, "registerComponent: the slot holds another consumer");
        }
    }
    // Also reached when the same consumer already held all its slots: a repeated registration
    // changes nothing and yields the invalid address.
    if (installed < 0)
    {
        doAssert(__LINE__, sSource, "registerComponent: nothing installed");
        return CZyComponentAddress::invalid;
    }
    CZyComponentAddress const result(mContextId, installed);
    // Load notifications are optional: without a valid address nothing is sent. The loader's name
    // is null when a component installs a further interface while handling an event, hence
    // orEmpty.
    if (mLoadNotification.isValid())
    {
        CZyLoadedComponentInfo const info(orEmpty(interfaceName(installed)), orEmpty(mpLoadedBy));
        (new CZyComponentLoadNotificationEvent(mLoadNotification.getContextID(), info))->send();
    }
    return result;
}

// ---- controlled registrations ----

void CZyComponentMux::sendState(CZyProxyAddress const& target, bool on, std::uint32_t sequence) const
{
    // The state travels in the result code, and UPDATE_ID_REGISTRATION marks the response as a
    // registration message rather than a data update.
    CZyServiceResponseEvent* const response = new CZyServiceResponseEvent(
        target, on ? ZyServices::RESULT_DATA_OK : ZyServices::RESULT_DATA_INVALID, ZyServices::UPDATE_ID_REGISTRATION);
    response->setResponseSequenceNumber(sequence);
    response->send();
}

// Keeps the list of connected proxies for a controlled interface. It returns true for events that
// are not connect requests, which may then load the component, and false for connect requests.
bool CZyComponentMux::handleConnectRegistration(CZyComponentEvent const& event, bool answer)
{
    CZyServiceRequestEvent const* const request =
        runtime_cast<CZyServiceRequestEvent>(const_cast<CZyComponentEvent*>(&event));
    if (request == nullptr || request->getRequestType() != ZyServices::REQUEST_CONNECT)
    {
        return true;
    }
    int const i = event.getTarget().getIndex();
    if (i < 0 || i >= mCount)
    {
        return false;
    }
    // Connect and disconnect share one request type; update ID 0 means connect, and other values
    // mean disconnect.
    bool const connect = request->getUpdateId() == 0;
    CRegisterInfo& info = mRegisterInfos[static_cast<std::size_t>(i)];
    int const pos = info.connectedProxies.find(event.getSource());
    // Each proxy is listed at most once. A second connect from the same source adds nothing and
    // gets no second answer, and a disconnect from an unknown source is ignored.
    if (pos >= 0 && !connect)
    {
        info.connectedProxies.erase(pos);
    }
    else if (pos < 0 && connect)
    {
        info.connectedProxies.push_back(event.getSource());
        // Without a consumer the proxy is only recorded. It first hears of the interface when
        // setInterfaceRegistration changes the state.
        if (answer)
        {
            sendState(event.getSource(), info.registered, 0);
        }
    }
    return false;
}

bool CZyComponentMux::getInterfaceRegistrationStatus(unsigned int index)
{
    CZyComponentMux const* const mux = sMux.get();
    if (mux == nullptr || index == 0 || index >= static_cast<unsigned int>(mux->mCount))
    {
        doAssert(__LINE__, sSource, "getInterfaceRegistrationStatus without mux or for index 0");
        return false;
    }
    CRegisterInfo const& info = mux->mRegisterInfos[index];
    // Interfaces without controlled registration count as registered from the start.
    return info.controlled ? info.registered : true;
}

void CZyComponentMux::setInterfaceRegistration(unsigned int index, bool on)
{
    CZyComponentMux* const mux = sMux.get();
    if (mux == nullptr || index == 0 || index >= static_cast<unsigned int>(mux->mCount))
    {
        doAssert(__LINE__, sSource, "setInterfaceRegistration without mux or for index 0");
        return;
    }
    CRegisterInfo& info = mux->mRegisterInfos[index];
    // Only real changes of controlled interfaces go further, so proxies get no repeated message
    // for the same state.
    if (!info.controlled || info.registered == on)
    {
        return;
    }
    for (CZyProxyAddress const& proxy : info.connectedProxies)
    {
        mux->sendState(proxy, on, 0);
    }
    // Exported interfaces are also announced to the sender thread. The target carries the
    // interface index and the sequence number carries this thread's context ID, which together
    // tell the sender thread which interface is meant.
    if (mux->mpConfig != nullptr &&
        CZyComponentRegistry::isExported(mux->mRegistry, CZyComponentAddress(mux->mContextId, static_cast<int>(index))))
    {
        // The sender thread registers or withdraws the export.
        mux->sendState(CZyProxyAddress(mux->mpConfig->senderContextId, static_cast<int>(index)), on,
                       CZyThread::currentContextID());
    }
    info.registered = on;
}

// ---- transport ----

unsigned short CZyComponentMux::getDSISenderThreadID()
{
    CZyComponentMux const* const mux = sMux.get();
    return mux != nullptr && mux->mpConfig != nullptr ? mux->mpConfig->senderContextId : CZyThread::INVALID_CONTEXT_ID;
}

bool CZyComponentMux::isDSISenderThread(unsigned short contextId)
{
    CZyComponentMux const* const mux = sMux.get();
    return mux != nullptr && mux->mpConfig != nullptr && mux->mpConfig->senderContextId == contextId;
}

bool CZyComponentMux::useDSISenderThread(CZyComponentAddress const& address)
{
    CZyComponentMux const* const mux = sMux.get();
    // Without a mux the answer is true, the same default the registry gives for an unknown
    // address.
    return mux == nullptr || CZyComponentRegistry::doUseDSISenderThread(mux->mRegistry, address);
}

// Finds the role under which the current component exports an interface. It goes from the full
// name to the address in the registry, and from the address to the row in the export table. The
// component's own name is the fallback when there is no configuration or no matching row.
CZyString CZyComponentMux::getDSIExportName(char const* interfaceName)
{
    CZyComponentMux const* const mux = sMux.get();
    if (interfaceName == nullptr || mux == nullptr)
    {
        return CZyString();
    }
    char const* const componentName = CZyComponentInfo::getCurrent()->getName();
    if (mux->mpConfig == nullptr)
    {
        return CZyString(componentName);
    }
    CZyString const full = CZyComponentRegistry::generateComponentName(componentName, interfaceName);
    CZyComponentAddress address;
    CZyComponentRegistry const& r = mux->mRegistry;
    // Searches from the end, as the registry's own lookups do, so the last of several equal names
    // wins.
    for (int i = r.getCount() - 1; i >= 0; --i)
    {
        char const* const name = r.getEntries()[i].name;
        if (name != nullptr && std::strcmp(name, full.getBuffer()) == 0)
        {
            address = r.getEntries()[i].address;
            break;
        }
    }
    for (std::uint32_t k = 0; k < mux->mpConfig->exportCount; ++k)
    {
        SZyDSIExportEntry const& row = mux->mpConfig->exports[k];
        if (row.address == address && row.name != nullptr)
        {
            // Keeps the part before the first dot: a row named "Radio.Media" gives "Radio". A name
            // without a dot is returned whole.
            char const* const dot = std::strchr(row.name, '.');
            return dot != nullptr ? CZyString(row.name, static_cast<unsigned int>(dot - row.name))
                                  : CZyString(row.name);
        }
    }
    return CZyString(componentName);
}

void CZyComponentMux::startConnectSB()
{
    CZyComponentMux const* const mux = sMux.get();
    if (mux == nullptr)
    {
        doAssert(__LINE__, sSource, "startConnectSB without mux");
        return;
    }
    // Index 0 on both sides addresses the threads as such rather than one of their components.
    CZyServiceProxyInfo const info(CZyProxyAddress(CZyThread::currentContextID(), 0),
                                   CZyComponentAddress(getDSISenderThreadID(), 0));
    (new CZyServiceRequestEvent(info, ZyServices::REQUEST_CONNECT_SB, 0, 0))->send();
}
