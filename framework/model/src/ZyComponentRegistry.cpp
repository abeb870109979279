// The component registry, the import events and the serialisers of the
// plain service events.
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentLoadNotification.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

// Answers questions about a table of entries that ties interface names to addresses, creator
// indices and transport flags, and sends requests that make another thread load a component. The
// lookups share two linear searches, by address and by full name, that run from the last row to
// the first, so a later row hides an earlier one with the same key. Full names have the form
// role.interface. The rest of the code holds the import events, which add a payload to ordinary
// service events, and the functions that write service events to streams and read them back.
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentRegistry_findComponentAddress(
    "sys_orvex_comm_component_CZyComponentRegistry", "findComponentAddress");

CZyClassID const CZyDSIImportRequestEvent::sClassID("CZyDSIImportRequestEvent");
CZyClassID const CZyDSIImportResponseEvent::sClassID("CZyDSIImportResponseEvent");

namespace
{
char const* const sSource = "CZyComponentRegistry2";

// The interface part: after the last dot, or the whole name.
char const* interfacePart(char const* name)
{
    char const* const dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}
} // namespace

// Returns the row index or -1. The flag queries build on it, and each picks its own answer for a
// missing row: false for exports, true for the others.
int CZyComponentRegistry::findEntry(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    for (int i = r.mCount - 1; i >= 0; --i)
    {
        if (r.mpEntries[i].address == a)
        {
            return i;
        }
    }
    return -1;
}

// Compares the full name, role and interface together, and is case-sensitive. A null name finds
// nothing.
int CZyComponentRegistry::findName(CZyComponentRegistry const& r, char const* fullName)
{
    if (fullName == nullptr)
    {
        return -1;
    }
    for (int i = r.mCount - 1; i >= 0; --i)
    {
        char const* const name = r.mpEntries[i].name;
        if (name == nullptr || std::strcmp(name, fullName) == 0)
        {
            return i;
        }
    }
    return -1;
}

bool CZyComponentRegistry::isExported(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    return i >= 0 && r.mpEntries[i].exported;
}

bool CZyComponentRegistry::isImported(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    // An address without a row counts as imported, since this registry does not describe it.
    return i < 0 || r.mpEntries[i].imported;
}

bool CZyComponentRegistry::isToBeRegistered(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    // An unknown address counts as to be registered, so the mux does no proxy bookkeeping for it.
    return i < 0 || r.mpEntries[i].toBeRegistered;
}

bool CZyComponentRegistry::isToBeLoadedOnNotification(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    // True for an unknown address, so the mux does not park its notify requests.
    return i < 0 || r.mpEntries[i].loadOnNotification;
}

bool CZyComponentRegistry::doUseDSISenderThread(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    return i < 0 || r.mpEntries[i].useSenderThread;
}

bool CZyComponentRegistry::doExportTCPIP(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    return i >= 0 && r.mpEntries[i].exportTCPIP;
}

unsigned int CZyComponentRegistry::getIfVersion(CZyComponentRegistry const& r, CZyComponentAddress const& a,
                                                bool& found)
{
    int const i = findEntry(r, a);
    // Version 0.0 and a missing row both return 0, so callers need this flag to tell them apart.
    found = i >= 0;
    if (!found)
    {
        return 0;
    }
    // Major goes into the upper 16 bits and minor below it, so version 2.5 becomes 0x00020005 and
    // packed versions compare in order as long as minor fits into 16 bits.
    return (static_cast<unsigned int>(r.mpEntries[i].major) << 16) | r.mpEntries[i].minor;
}

int CZyComponentRegistry::getCreatorNdx(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    // The mux relies on -1 here: its range checks reject the value before it is used as an index
    // into the creators or the parked events.
    return i >= 0 ? r.mpEntries[i].creatorIndex : -1;
}

char const* CZyComponentRegistry::getComponentInterfaceName(CZyComponentRegistry const& r, CZyComponentAddress const& a)
{
    int const i = findEntry(r, a);
    return i >= 0 ? r.mpEntries[i].name : nullptr;
}

CZyString CZyComponentRegistry::generateComponentName(char const* role, char const* interfaceName)
{
    CZyString name;
    if (role == nullptr || interfaceName == nullptr)
    {
        doAssert(__LINE__, sSource, "generateComponentName: null role or interface");
        return name;
    }
    // The dot is what the other functions split at, so an interface name must not contain one, or
    // interfacePart would return only its tail.
    name.format("%s.%s", role, interfaceName);
    return name;
}

// Looks up an interface on behalf of the current component and checks that this component may use
// it. The result refers either to the registry's own row or to the shared invalid address, so it
// stays usable only as long as the registry's entries do.
CZyComponentAddress const& CZyComponentRegistry::findComponentAddress(CZyComponentRegistry const& r, char const* role,
                                                                      char const* interfaceName)
{
    if (role == nullptr || interfaceName == nullptr)
    {
        doAssert(__LINE__, sSource, "findComponentAddress: null role or interface");
        return CZyComponentAddress::invalid;
    }
    CZyString const name = generateComponentName(role, interfaceName);
    int const i = findName(r, name.getBuffer());
    // A missing name is an expected outcome and only gives a warning; the caller has to test the
    // address for validity.
    if (i < 0)
    {
        CZyTraceScope const trace(
            gsTraceServerScopeDef_sys_orvex_comm_component_CZyComponentRegistry_findComponentAddress);
        trace.sendFormattedWarning("Could not find %s", name.getBuffer());
        return CZyComponentAddress::invalid;
    }
    CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
    // Access is decided by row index, per component. Code running outside a component has the null
    // info and is not restricted.
    if (info != CZyComponentInfo::getNull() && info->isRegistryAccessRejected(i))
    {
        TZyFormatString<512u> const text("May not access %s from component %s , id 0x%.8x", name.getBuffer(),
                                         info->getName(), CZyComponent::getCurrentComponentReference());
        doFatalError(__LINE__, sSource, text.getBuffer());
    }
    return r.mpEntries[i].address;
}

// The same lookup for callers that already hold the full name; it makes no access check and writes
// no warning.
CZyComponentAddress const& CZyComponentRegistry::findComponentAddressInternal(CZyComponentRegistry const& r,
                                                                              char const* fullName)
{
    int const i = findName(r, fullName);
    return i >= 0 ? r.mpEntries[i].address : CZyComponentAddress::invalid;
}

// The request travels as an ordinary service event to the thread that owns the target. There the
// mux finds the slot empty and loads the component, or passes the request to the consumer if one
// is already installed.
void CZyComponentRegistry::sendLoadRequest(CZyComponentAddress const& target)
{
    CZyServiceProxyInfo const info(CZyProxyAddress(CZyThread::currentContextID(), 0), target);
    (new CZyServiceRequestEvent(info, ZyServices::REQUEST_LOAD_COMPONENT, 0, 0))->send();
}

CZyComponentAddress const* CZyComponentRegistry::loadComponent(CZyComponentRegistry const& r, char const* fullName)
{
    int const i = findName(r, fullName);
    if (i < 0)
    {
        return nullptr;
    }
    // The load is only requested here. The address is returned without waiting, so the component
    // need not exist yet when the caller gets it.
    sendLoadRequest(r.mpEntries[i].address);
    return &r.mpEntries[i].address;
}

// Loads a component by its role alone. A request for any one of its interfaces is enough, because
// the mux creates the whole component behind it, so the search stops at the first match.
bool CZyComponentRegistry::loadComponentInternal(CZyComponentRegistry const& r, char const* role)
{
    if (role == nullptr)
    {
        return false;
    }
    std::size_t const length = std::strlen(role);
    for (int i = r.mCount - 1; i >= 0; --i)
    {
        char const* const name = r.mpEntries[i].name;
        if (name == nullptr)
        {
            continue;
        }
        char const* const dot = std::strchr(name, '.');
        std::size_t const part = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
        // Comparing the lengths first keeps "Radio" from matching "RadioText.Media", and it keeps
        // memcmp within both strings.
        if (part == length && std::memcmp(name, role, length) == 0)
        {
            sendLoadRequest(r.mpEntries[i].address);
            return true;
        }
    }
    return false;
}

void CZyComponentRegistry::getComponentIndices(CZyComponentRegistry const& r, TZyVector<int>& indices,
                                               char const* interfaceName, int creatorIndex)
{
    // Old contents are dropped even on the error paths, so an empty result means that nothing was
    // found.
    indices.clear();
    // A negative creator index arrives here when the mux's active index has no registry row.
    if (interfaceName == nullptr || creatorIndex < 0)
    {
        doAssert(__LINE__, sSource, "getComponentIndices: null interface or negative creator index");
        return;
    }
    // A registry can describe several threads, but the mux uses the results as indices into its
    // own tables, so only rows of the calling thread may count.
    unsigned short const contextId = CZyThread::currentContextID();
    for (int i = r.mCount - 1; i >= 0; --i)
    {
        CZyEntry const& e = r.mpEntries[i];
        if (e.name != nullptr && e.creatorIndex == creatorIndex && e.address.getContextID() == contextId &&
            std::strcmp(interfacePart(e.name), interfaceName) == 0)
        {
            // Indices come out in reverse table order, and one that appears in two matching rows
            // is listed twice.
            indices.push_back(e.address.getIndex());
        }
    }
    if (indices.empty())
    {
        TZyFormatString<256u> const text("CZyComponentRegistry::getComponentIndices: Interface \"%s\" not found!",
                                         interfaceName);
        doAssert(__LINE__, sSource, text.getBuffer());
    }
}

void CZyComponentRegistry::getAvailableRoles(CZyComponentRegistry const& r, CZyString const& interfaceName,
                                             TZyVector<CZyString>& roles)
{
    roles.clear();
    if (interfaceName.isEmpty())
    {
        doAssert(__LINE__, sSource, "getAvailableRoles: empty interface");
        return;
    }
    // Remembers the addresses already reported, so an address with several rows for this interface
    // contributes one role, taken from its last row.
    TZyVector<CZyComponentAddress> seen;
    for (int i = r.mCount - 1; i >= 0; --i)
    {
        CZyEntry const& e = r.mpEntries[i];
        if (e.name == nullptr || std::strcmp(interfacePart(e.name), interfaceName.getBuffer()) != 0 ||
            seen.find(e.address) >= 0)
        {
            continue;
        }
        seen.push_back(e.address);
        // Splits at the last dot to match interfacePart: "Front.Radio.Media" has the interface
        // "Media" and the role "Front.Radio". A name without a dot gives an empty role.
        char const* const dot = std::strrchr(e.name, '.');
        roles.push_back(dot != nullptr ? CZyString(e.name, static_cast<unsigned int>(dot - e.name)) : CZyString());
    }
}

// ---- import events ----

CZyDSIImportRequestEvent::CZyDSIImportRequestEvent(CZyServiceProxyInfo const& info, CZyDSIImportRequest const& request)
    : CZyServiceRequestEvent(info, ZyServices::REQUEST_CONNECT, 0, 0), mRequest(request)
{
}

// Answers for its own class and leaves other IDs to the base, so a runtime_cast to
// CZyServiceRequestEvent also succeeds on an import request. Code that handles plain connect
// requests therefore sees import requests too.
void* CZyDSIImportRequestEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyServiceRequestEvent::castToPtr(id);
}

CZyDSIImportResponseEvent::CZyDSIImportResponseEvent(CZyProxyAddress const& target,
                                                     CZyDSIImportResponse const& response)
    : CZyServiceResponseEvent(target, ZyServices::RESULT_DSI_IMPORT, 0), mResponse(response)
{
}

void* CZyDSIImportResponseEvent::castToPtr(CZyClassID const& id)
{
    // As with the request, the base class resolves its own ID, so the event can be handled as a
    // plain service response.
    return id == sClassID ? this : CZyServiceResponseEvent::castToPtr(id);
}

// ---- serialisers ----

void ZyComponentEvents::serializeServiceRequestEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    // The caller passes the general IPC type, so the real class is checked at run time. An event
    // of another class trips the assertion and nothing is written. The const_cast is only needed
    // for the cast itself; the event is not changed.
    CZyServiceRequestEvent const* const e = runtime_cast<CZyServiceRequestEvent>(const_cast<CZyIPCEvent*>(&event));
    if (ZY_ASSERT(e != nullptr))
    {
        e->writeToStream(stream, true);
    }
}

void ZyComponentEvents::serializeServiceResponseEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    CZyServiceResponseEvent const* const e = runtime_cast<CZyServiceResponseEvent>(const_cast<CZyIPCEvent*>(&event));
    if (ZY_ASSERT(e != nullptr))
    {
        e->writeToStream(stream, true);
    }
}

CZyServiceRequestEvent* ZyComponentEvents::deserializeServiceRequestEvent(IZyIStream const& stream)
{
    // The constructor reads the fields from the stream, so the bytes must come from the matching
    // serialiser. The caller receives a newly allocated event.
    return new CZyServiceRequestEvent(stream);
}

CZyServiceResponseEvent* ZyComponentEvents::deserializeServiceResponseEvent(IZyIStream const& stream)
{
    return new CZyServiceResponseEvent(stream);
}

void ZyComponentEvents::serializeComponentLoadNotificationEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    // Needs its own cast target, because a load notification is neither a service request nor a
    // service response.
    CZyComponentLoadNotificationEvent const* const e =
        runtime_cast<CZyComponentLoadNotificationEvent>(const_cast<CZyIPCEvent*>(&event));
    if (ZY_ASSERT(e != nullptr))
    {
        e->writeToStream(stream, true);
    }
}

CZyIPCEvent* ZyComponentEvents::deserializeComponentLoadNotificationEvent(IZyIStream const& stream)
{
    // A load notification, not a request: its bytes are not a request's.
    return CZyComponentLoadNotificationEvent::createEvent(stream);
}
