// Names of result and request codes, the service-interface trace filters
// and their debug commands, and the published remote sender.
#include <model/ZyServices.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyServicesTrace.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <atomic>

// Both the level test in traceOn and the lines sent by this code go through this one scope, so its
// level decides whether requests, responses and notifications are traced.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace("sys_orvex_comm_component_ZyServices",
                                                                                 "trace");

// ---- names ----

namespace ZyServices
{
// The values the framework shares with the wire are named by svclink; only
// the framework's own two are named here.
char const* toString(ResultType result)
{
    // A value other than RESULT_DSI_REGISTER is cast with its number unchanged, so the text for a
    // value without a name is decided by DSI::toString.
    return result == RESULT_DSI_REGISTER ? "RESULT_DSI_REGISTER" : DSI::toString(static_cast<DSI::ResultType>(result));
}

char const* toString(RequestType request)
{
    switch (request)
    {
    case REQUEST_DSI_REGISTER:
        return "REQUEST_DSI_REGISTER";
    case REQUEST_CONNECT_SB:
        return "REQUEST_CONNECT_SB";
    // This is the normal path for shared values, not an error branch; a further request known only
    // to the framework needs its own case above.
    default:
        return DSI::toString(static_cast<DSI::RequestType>(request));
    }
}
} // namespace ZyServices

// ---- remote sender ----

namespace
{
// Null until publish is called. The pointer is borrowed: storing another one deletes nothing, so
// the publisher keeps ownership and must keep the object alive while a caller of get may still use
// it.
std::atomic<IZyDSIRemoteSender*> gRemoteSender(nullptr);
} // namespace

void IZyDSIRemoteSender::publish(IZyDSIRemoteSender* sender)
{
    // The release store pairs with the acquire load in get, so a thread that sees the pointer also
    // sees the fully set-up sender behind it. Storing null withdraws the sender.
    gRemoteSender.store(sender, std::memory_order_release);
}

IZyDSIRemoteSender* IZyDSIRemoteSender::get()
{
    // Callers have to handle null; CZyStubBase::sendServiceResponseEvent then sends the event
    // itself.
    return gRemoteSender.load(std::memory_order_acquire);
}

// ---- filters ----

namespace
{
// One entry of the filter set. The address decides the order and the call id only breaks ties, so
// (1, 9) with call 5 ranks below (2, 0) with call -1.
struct SFilter
{
    CZyComponentAddress address;
    // -1 stands for every call of the address. The ordering treats it as a plain number; its
    // wildcard meaning comes from the keys tried in matches.
    int callId;
    bool operator>(SFilter const& other) const
    {
        if (address != other.address)
        {
            return address > other.address;
        }
        return callId > other.callId;
    }
};

typedef TZySortedVector<SFilter> tFilterSet;

// Built on first use, so commands run during static set-up find it.
struct SFilterState
{
    // Guards filters; each function that reads or changes the set holds it for the whole access.
    CZyCriticalSection lock;
    tFilterSet filters;
};

SFilterState& filterState()
{
    // The language runs this initialisation once even if several threads arrive together. The
    // object is never deleted, so a call made while static objects are being destroyed still finds
    // the lock and the set.
    static SFilterState* const sState = new SFilterState;
    return *sState;
}

// Borrowed, and null until setUpTracing. The trace functions and the lookup by name both read it,
// so the registry must outlive its use here.
std::atomic<CZyComponentRegistry const*> gTraceRegistry(nullptr);

typedef TZyAutoLock<CZyCriticalSection> tFilterLock;

// Tries the exact filter first and then ever wider ones. For address (3, 5) and call 7 the keys
// are (3, 5) with 7, (3, 5) with -1, (3, -1) with -1 and (65535, -1) with -1. The caller must hold
// the filter lock.
bool matches(tFilterSet const& filters, CZyComponentAddress const& address, int callId)
{
    // A specific call id is paired only with the full address; the two wider keys carry -1, so a
    // filter for a whole context must be stored with call id -1 to be found for its components.
    SFilter const keys[] = {
        {address, callId},
        {address, -1},
        {CZyComponentAddress(address.getContextID(), -1), -1},
        {CZyComponentAddress(65535, -1), -1},
    };
    for (SFilter const& k : keys)
    {
        // find answers with a position, and 0 is a valid one, so only a negative result means that
        // the key is absent.
        if (filters.find(k) >= 0)
        {
            return true;
        }
    }
    return false;
}

bool traceOn()
{
    // Only this one bit counts: a level of 0x07 leaves the lines off, while 0x08 or 0x0C turns
    // them on.
    return (gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace.getEffectiveLevel() & 0x08) != 0;
}

// Null (with the error traced) when no registry is set.
CZyComponentRegistry const* registryForTrace()
{
    CZyComponentRegistry const* const registry = gTraceRegistry.load(std::memory_order_acquire);
    if (registry == nullptr)
    {
        // Nothing records that the error was sent, so it is repeated for each call that gets this
        // far until a registry is set.
        CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace);
        trace.sendErrorUnconditionally("invalid component registry pointer");
    }
    return registry;
}

bool lookUpFilter(CZyComponentAddress const& address, int callId)
{
    SFilterState& state = filterState();
    // The lock lasts until the return, because a filter added or removed by another thread could
    // move entries during the search.
    tFilterLock const lock(state.lock);
    return matches(state.filters, address, callId);
}

// The registry when a line is due: the level bit on, a registry set (its
// absence traced) and a matching filter.
CZyComponentRegistry const* tracedRegistry(CZyComponentAddress const& address, int callId)
{
    // The tests run from cheap to costly: with the level bit off, neither the registry is read nor
    // the filter lock taken, so untraced calls pay for the level test alone.
    if (!traceOn())
    {
        return nullptr;
    }
    CZyComponentRegistry const* const registry = registryForTrace();
    // The && binds tighter than the ?:, and it stops at a null registry before the filters are
    // searched. The caller gets the pointer that was tested, not a second load that could differ.
    return registry != nullptr && lookUpFilter(address, callId) ? registry : nullptr;
}

// The results go to %s, for which a null pointer is undefined behaviour.
char const* orUnknown(char const* text)
{
    return text != nullptr ? text : "<unknown>";
}

// Without a registry the result is the invalid address, which the functions taking names turn into
// false. Unlike registryForTrace, this traces no error.
CZyComponentAddress resolve(CZyString const& componentName, CZyString const& interfaceName)
{
    CZyComponentRegistry const* const registry = gTraceRegistry.load(std::memory_order_acquire);
    if (registry == nullptr)
    {
        return CZyComponentAddress::invalid;
    }
    return CZyComponentRegistry::findComponentAddress(*registry, componentName.getBuffer(), interfaceName.getBuffer());
}
} // namespace

namespace ZyServices
{
// Passing null stops the lines but keeps the filters, so they apply again once a registry is set.
void setUpTracing(CZyComponentRegistry const* registry)
{
    gTraceRegistry.store(registry, std::memory_order_release);
}

void addTraceFilter(CZyComponentAddress const& address, int callId)
{
    SFilterState& state = filterState();
    tFilterLock const lock(state.lock);
    // The address is stored unchecked, which is what lets wildcards in: (3, -1) with call id -1
    // covers each component of context 3.
    state.filters.insert(SFilter{address, callId});
}

void removeTraceFilter(CZyComponentAddress const& address, int callId)
{
    SFilterState& state = filterState();
    tFilterLock const lock(state.lock);
    // The key is exact and is not widened as in matches: asking for (3, 5) with call 7 does not
    // address a filter stored for (3, 5) with -1.
    state.filters.remove(SFilter{address, callId});
}

bool addTraceFilterByName(CZyString const& componentName, CZyString const& interfaceName, int callId)
{
    CZyComponentAddress const address = resolve(componentName, interfaceName);
    if (!address.isValid())
    {
        return false;
    }
    // The filter keeps the address, not the names. They are resolved once, now, and a name that
    // fails to resolve is not retried later.
    addTraceFilter(address, callId);
    return true;
}

bool removeTraceFilterByName(CZyString const& componentName, CZyString const& interfaceName, int callId)
{
    // The names are resolved afresh, so this reaches the earlier filter only if they still lead to
    // the same address.
    CZyComponentAddress const address = resolve(componentName, interfaceName);
    if (!address.isValid())
    {
        return false;
    }
    removeTraceFilter(address, callId);
    return true;
}

void clearTraceFilters()
{
    SFilterState& state = filterState();
    tFilterLock const lock(state.lock);
    // Swapping with an empty temporary hands it the old storage, which is freed at the end of this
    // statement while the lock is still held.
    tFilterSet().swap(state.filters);
}

bool isTraced(CZyComponentAddress const& address, int callId)
{
    // Asks the filters alone. The result can be true while no line is written, because the level
    // bit is off or no registry is set.
    return lookUpFilter(address, callId);
}

void traceRequest(std::uint32_t senderReference, CZyComponentAddress const& target, int callId, char const* name,
                  int sequence)
{
    // The filter is tested against the target, that is the serving side, so one filter covers
    // requests to an address as well as its responses and notifications.
    CZyComponentRegistry const* const registry = tracedRegistry(target, callId);
    if (registry == nullptr)
    {
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace);
    // The sequence number is printed in hexadecimal, so 26 appears as #1A; the cast is there
    // because %X takes an unsigned value.
    trace.sendMessageUnconditionally("%s -> %s: request%s ,#%X",
                                     orUnknown(CZyComponentInfo::getComponentInfo(senderReference)->getName()),
                                     orUnknown(CZyComponentRegistry::getComponentInterfaceName(*registry, target)),
                                     orUnknown(name), static_cast<unsigned int>(sequence));
}

void traceResponse(CZyComponentAddress const& source, int callId, char const* name, int sequence, ResultType result)
{
    CZyComponentRegistry const* const registry = tracedRegistry(source, callId);
    if (registry == nullptr)
    {
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace);
    // The sender's name comes from the registry, but the receiver's is that of the current
    // component, so this must be called in the context of the component that gets the response.
    trace.sendMessageUnconditionally("%s -> %s: response%s ,#%X type %X",
                                     orUnknown(CZyComponentRegistry::getComponentInterfaceName(*registry, source)),
                                     orUnknown(CZyComponentInfo::getCurrent()->getName()), orUnknown(name),
                                     static_cast<unsigned int>(sequence), static_cast<unsigned int>(result));
}

void traceNotification(CZyComponentAddress const& source, int callId, char const* name, ResultType result)
{
    CZyComponentRegistry const* const registry = tracedRegistry(source, callId);
    if (registry == nullptr)
    {
        return;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_comm_component_ZyServices_trace);
    // As with responses, the receiver is the current component; there is no sequence number to
    // print.
    trace.sendMessageUnconditionally(
        "%s -> %s: notify %s type %X", orUnknown(CZyComponentRegistry::getComponentInterfaceName(*registry, source)),
        orUnknown(CZyComponentInfo::getCurrent()->getName()), orUnknown(name), static_cast<unsigned int>(result));
}
} // namespace ZyServices

// ---- debug commands ----

namespace
{
using ZyTraceCallbackType::INTEGER;
using ZyTraceCallbackType::STRING;

char const sAddHelp[] = "Adds a Service Interface trace filter.";
char const sRemoveHelp[] = "Removes a Service Interface trace filter.";

// The parameters below bind to this definition by reference, so it has to be declared before them:
// objects of one source file are constructed in the order of their definitions.
CZyTraceCallbackDef gAddByNameDef(ZyDebug_sitrace_filters_add_byName, "ZyDebug_sitrace_filters_add_byName", sAddHelp);
CZyTraceCallbackParam gAddByNameComponent(gAddByNameDef, "componentName", STRING);
CZyTraceCallbackParam gAddByNameInterface(gAddByNameDef, "interfaceName", STRING);
CZyTraceCallbackParam gAddByNameCall(gAddByNameDef, "callID", INTEGER);

CZyTraceCallbackDef gAddByIdDef(ZyDebug_sitrace_filters_add_byId, "ZyDebug_sitrace_filters_add_byId", sAddHelp);
CZyTraceCallbackParam gAddByIdThread(gAddByIdDef, "threadID", INTEGER);
CZyTraceCallbackParam gAddByIdComponent(gAddByIdDef, "componentID", INTEGER);
CZyTraceCallbackParam gAddByIdCall(gAddByIdDef, "callID", INTEGER);

CZyTraceCallbackDef gRemoveByNameDef(ZyDebug_sitrace_filters_remove_byName, "ZyDebug_sitrace_filters_remove_byName",
                                     sRemoveHelp);
CZyTraceCallbackParam gRemoveByNameComponent(gRemoveByNameDef, "componentName", STRING);
CZyTraceCallbackParam gRemoveByNameInterface(gRemoveByNameDef, "interfaceName", STRING);
CZyTraceCallbackParam gRemoveByNameCall(gRemoveByNameDef, "callID", INTEGER);

CZyTraceCallbackDef gRemoveByIdDef(ZyDebug_sitrace_filters_remove_byId, "ZyDebug_sitrace_filters_remove_byId",
                                   sRemoveHelp);
CZyTraceCallbackParam gRemoveByIdThread(gRemoveByIdDef, "threadID", INTEGER);
CZyTraceCallbackParam gRemoveByIdComponent(gRemoveByIdDef, "componentID", INTEGER);
CZyTraceCallbackParam gRemoveByIdCall(gRemoveByIdDef, "callID", INTEGER);

CZyTraceCallbackDef gRemoveAllDef(ZyDebug_sitrace_filters_remove_all, "ZyDebug_sitrace_filters_remove_all",
                                  "Clears all filters");

int readInt(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    // -1 stays in place if getInt does not set the value, and the filters read it as a wildcard.
    int value = -1;
    def.getInt(param, value);
    return value;
}

CZyComponentAddress idAddress(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& thread,
                              CZyTraceCallbackParam const& component)
{
    // The cast turns a thread id of -1 into 65535, the context that matches uses for its widest
    // key. With all three numbers at -1 the filter becomes (65535, -1) with call -1 and covers
    // everything.
    return CZyComponentAddress(static_cast<unsigned short>(readInt(def, thread)), readInt(def, component));
}
} // namespace

extern "C" int ZyDebug_sitrace_filters_add_byName(int)
{
    CZyString component;
    CZyString interfaceName;
    gAddByNameDef.getString(gAddByNameComponent, component);
    gAddByNameDef.getString(gAddByNameInterface, interfaceName);
    // -1 reports that the names did not resolve to a valid address and no filter was added.
    return ZyServices::addTraceFilterByName(component, interfaceName, readInt(gAddByNameDef, gAddByNameCall)) ? 0 : -1;
}

extern "C" int ZyDebug_sitrace_filters_add_byId(int)
{
    // Ids are not looked up in the registry, so this works before one is set and reports success
    // even for an address that no component has.
    ZyServices::addTraceFilter(idAddress(gAddByIdDef, gAddByIdThread, gAddByIdComponent),
                               readInt(gAddByIdDef, gAddByIdCall));
    return 0;
}

extern "C" int ZyDebug_sitrace_filters_remove_byName(int)
{
    CZyString component;
    CZyString interfaceName;
    gRemoveByNameDef.getString(gRemoveByNameComponent, component);
    gRemoveByNameDef.getString(gRemoveByNameInterface, interfaceName);
    return ZyServices::removeTraceFilterByName(component, interfaceName, readInt(gRemoveByNameDef, gRemoveByNameCall))
               ? 0
               : -1;
}

extern "C" int ZyDebug_sitrace_filters_remove_byId(int)
{
    // The numbers pass through the same conversion as in the add command, so repeating the same
    // three values builds the same key, wildcards included.
    ZyServices::removeTraceFilter(idAddress(gRemoveByIdDef, gRemoveByIdThread, gRemoveByIdComponent),
                                  readInt(gRemoveByIdDef, gRemoveByIdCall));
    return 0;
}

extern "C" int ZyDebug_sitrace_filters_remove_all(int)
{
    ZyServices::clearTraceFilters();
    return 0;
}
