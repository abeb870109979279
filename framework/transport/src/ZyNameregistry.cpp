/*
 * Wraps the name registry's client calls behind one handle that is opened on first use. Each
 * successful open raises a generation number, and server entries carry the generation they were
 * registered under. Client and notification ids are remembered while their registry lives;
 * reopenIfGone forgets them when it has died. Ids of a registry that has gone are thus not sent to
 * its successor, where they could mean something else. The debug functions at the end trace the
 * protocol and client library versions.
 */
#include <transport/ZyDSITables.hpp>
#include <transport/ZyNameregistry.hpp>

#include <sbclient/SBRecords.h>

#include <model/ZyDSIStartupOptions.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_dsi_ZyDebug_printOrvexDSIVersion("sys_orvex_comm_dsi_ZyDebug",
                                                                                       "printOrvexDSIVersion");

namespace
{
CZyTraceScope const sVersion(gsTraceServerScopeDef_sys_orvex_comm_dsi_ZyDebug_printOrvexDSIVersion);
CZyTraceCallbackDef const sVersionCallback(&ZyDebug_printOrvexDSIVersion, "ZyDebug_printOrvexDSIVersion",
                                           "print Orvex DSI Version ");

char const* const kDefaultPath = "/srv/nameregistry";

bool isAllOnes(SPartyID const& id)
{
    return id.low == 0xFFFFFFFFu && id.high == 0xFFFFFFFFu;
}
} // namespace

CZyNameregistry::CZyNameregistry() : mLock(), mHandle(-1) {}

CZyNameregistry::~CZyNameregistry() {}

// Returns the shared handle and opens it if needed. An open handle is found without the lock;
// otherwise the test is repeated under it, because another thread may have opened the registry
// meanwhile. A failed open stores -1, so the next call tries again.
int CZyNameregistry::GetSBHandle()
{
    if (mHandle.load(std::memory_order_acquire) >= 1)
        return mHandle.load(std::memory_order_acquire);
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    if (mHandle.load() < 1)
    {
        int const handle = SBOpen(path());
        if (handle == -1)
            ZySyslog::logMsg(0, ZySyslog::ERROR, "DSI: Error opening servivenameregistry (%s)", path());
        else if (handle >= 1)
            ++mGeneration;
        // Stored after the generation was raised, with release order, so a thread that gets the
        // new handle from the first test also sees the new generation.
        mHandle.store(handle, std::memory_order_release);
    }
    return mHandle.load();
}

char const* CZyNameregistry::path()
{
    char const* path = ZyStartupOptions::getNameregistryMountpoint();
    return path == nullptr ? kDefaultPath : path;
}

// Detects a dead handle, forgets what belonged to it and opens the registry again. The returned
// generation tells a caller whether its registrations are out of date; it stays the same while the
// reopening fails.
unsigned CZyNameregistry::reopenIfGone()
{
    {
        TZyAutoLock<CZyCriticalSection> guard(mLock);
        int const handle = mHandle.load();
        if (handle >= 1 && !SBHandleAlive(handle))
        {
            ZySyslog::logMsg(0, ZySyslog::WARNING, "DSI: nameregistry restarted, opening it again");
            SBClose(handle);
            mHandle.store(-1, std::memory_order_release);
            // mIdsMutex is taken inside mLock here. The other methods release mIdsMutex before
            // they call GetSBHandle, and that has to stay so, or two threads could block each
            // other.
            std::lock_guard<std::mutex> g(mIdsMutex);
            mClients.clear();
            mNotifications.clear();
        }
    }
    // Outside the block above because GetSBHandle takes mLock itself.
    GetSBHandle();
    return generation();
}

// Returns the negative handle when nothing is open. After a close the next GetSBHandle opens the
// registry again and counts a new generation.
int CZyNameregistry::CloseSBHandle()
{
    TZyAutoLock<CZyCriticalSection> guard(mLock);
    int const handle = mHandle.load();
    if (handle < 0)
        return handle;
    int const r = SBClose(handle);
    mHandle.store(-1);
    return r;
}

// Stamps the entry with the current generation on success; unregisterComponent later compares it.
bool CZyNameregistry::registered(tExportEntry& entry, int result)
{
    if (result != 0)
        return false;
    entry.registryGeneration = generation();
    return true;
}

// The registry writes the new id straight into the entry; the IPC and TCP forms below work in the
// same way.
bool CZyNameregistry::registerComponent(tExportEntry& entry, int channel)
{
    int const h = GetSBHandle();
    return registered(entry,
                      SBRegisterInterface(h, entry.effectiveName, entry.major, entry.minor, channel, &entry.serverID));
}

bool CZyNameregistry::registerIPCComponent(tExportEntry& entry, int ipcChannel)
{
    int const h = GetSBHandle();
    return registered(
        entry, SBRegisterInterfaceIPC(h, entry.effectiveName, entry.major, entry.minor, ipcChannel, &entry.serverID));
}

bool CZyNameregistry::registerTCPComponent(tExportEntry& entry, std::uint32_t address, std::uint16_t port)
{
    int const h = GetSBHandle();
    return registered(entry, SBRegisterInterfaceTCP(h, entry.effectiveName, entry.major, entry.minor, address, port,
                                                    &entry.serverID));
}

// Registers all entries in one call. For CHANNEL and IPC, a is the channel and b is unused; for
// TCP they are address and port. True means that the call worked, not that each name was accepted:
// entries left with a null id still need a single registration.
bool CZyNameregistry::registerMany(tExportEntries const& entries, Transport transport, std::uint32_t a, std::uint16_t b)
{
    int const h = GetSBHandle();
    std::size_t const n = entries.size();
    std::vector<SFNDInterfaceDescription> records(n);
    // Zeroed: a failed call leaves nothing that looks like an id.
    std::vector<SPartyID> ids(n, DSI::NULL_PARTY);
    for (std::size_t i = 0; i < n; ++i)
    {
        SFNDInterfaceDescription& r = records[i];
        // Zeroing the record and copying one byte less than the field keeps the name terminated. A
        // longer name is cut, and a null name stays empty.
        std::memset(&r, 0, sizeof r);
        r.majorVersion = entries[i]->major;
        r.minorVersion = entries[i]->minor;
        if (entries[i]->effectiveName != nullptr)
            std::strncpy(r.name, entries[i]->effectiveName, sizeof r.name - 1u);
    }
    int const count = static_cast<int>(n);
    int result = -1;
    switch (transport)
    {
    case CHANNEL:
        result = SBRegisterInterfaceEx(h, records.data(), count, static_cast<int>(a), ids.data());
        break;
    case IPC:
        result = SBRegisterInterfaceExIPC(h, records.data(), count, static_cast<int>(a), ids.data());
        break;
    case TCP:
        result = SBRegisterInterfaceExTCP(h, records.data(), count, a, b, ids.data());
        break;
    }
    // No entry has been changed up to here, so a failed call leaves them as they were.
    if (result != 0)
        return false;
    // ids and records share the order of entries, so index i is the same interface in all three.
    for (std::size_t i = 0; i < n; ++i)
    {
        // All ones: the registry did not register that name (it exists);
        // the entry keeps its zero id and goes through a single registration.
        entries[i]->serverID = isAllOnes(ids[i]) ? DSI::NULL_PARTY : ids[i];
        entries[i]->registryGeneration = generation();
    }
    return true;
}

bool CZyNameregistry::registerComponents(tExportEntries const& entries, int channel)
{
    return registerMany(entries, CHANNEL, static_cast<std::uint32_t>(channel), 0u);
}

bool CZyNameregistry::registerIPCComponents(tExportEntries const& entries, int ipcChannel)
{
    return registerMany(entries, IPC, static_cast<std::uint32_t>(ipcChannel), 0u);
}

bool CZyNameregistry::registerTCPComponents(tExportEntries const& entries, std::uint32_t address, std::uint16_t port)
{
    return registerMany(entries, TCP, address, port);
}

// Withdraws an entry from the registry it was registered with. If the generation has changed, only
// the local id is cleared.
void CZyNameregistry::unregisterComponent(tExportEntry& entry)
{
    // Never given (first word -1) or withdrawn (zero): nothing to call.
    if (DSI::isNull(entry.serverID) || entry.serverID.low == 0xFFFFFFFFu)
        return;
    // An id of a registry that has gone may name another server at the new one.
    if (entry.registryGeneration == generation())
        SBUnregisterInterface(GetSBHandle(), &entry.serverID);
    // A null id makes a second call return at the first test.
    entry.serverID = DSI::NULL_PARTY;
}

// Attaches as a client of the imported interface and remembers the client id on success, since
// detachInterface refuses ids that are not in the map. The IPC and TCP forms do the same.
bool CZyNameregistry::attachInterface(SZyDSIImportEntry const& row, SConnectionInfo& info)
{
    int const h = GetSBHandle();
    if (SBAttachInterface(h, row.effectiveName.getBuffer(), row.major, row.minor, &info) != 0)
        return false;
    noteClient(info.clientId, info.clientId);
    return true;
}

bool CZyNameregistry::attachIPCInterface(SZyDSIImportEntry const& row, SIPCConnectionInfo& info)
{
    int const h = GetSBHandle();
    if (SBAttachInterfaceIPC(h, row.effectiveName.getBuffer(), row.major, row.minor, &info) != 0)
        return false;
    noteClient(info.clientId, info.clientId);
    return true;
}

bool CZyNameregistry::attachTCPInterface(SZyDSIImportEntry const& row, STCPConnectionInfo& info)
{
    int const h = GetSBHandle();
    if (SBAttachInterfaceTCP(h, row.effectiveName.getBuffer(), row.major, row.minor, &info) != 0)
        return false;
    noteClient(info.clientId, info.clientId);
    return true;
}

// Looks up the id the registry knows this client by and detaches it. The entry is erased before
// the call, so a second detach of the same client gets SB_FNDInvalidClientID without reaching the
// registry.
int CZyNameregistry::detachInterface(SPartyID const& client)
{
    SPartyID atRegistry;
    {
        std::lock_guard<std::mutex> g(mIdsMutex);
        auto const it = mClients.find(key(client));
        // Not from the registry that runs now: it may name another client there.
        if (it == mClients.end())
            return SB_FNDInvalidClientID;
        atRegistry = it->second;
        mClients.erase(it);
    }
    int const h = GetSBHandle();
    return SBDetachInterface(h, &atRegistry);
}

// Maps the id used on the wire to the one the registry knows; the attach methods pass the same id
// for both. Noting a wire id again replaces the earlier entry.
void CZyNameregistry::noteClient(SPartyID const& wire, SPartyID const& atRegistry)
{
    std::lock_guard<std::mutex> g(mIdsMutex);
    mClients[key(wire)] = atRegistry;
}

// Remembers a notification id so that clearNotification will accept it, and returns it so that
// callers can pass it straight on. Zero means no notification and is not stored.
std::uint32_t CZyNameregistry::noteNotification(std::uint32_t id)
{
    if (id != 0u)
    {
        std::lock_guard<std::mutex> g(mIdsMutex);
        mNotifications.insert(id);
    }
    return id;
}

// Packs both words into one map key: high 1 and low 2 give 0x0000000100000002. The cast comes
// before the shift, as shifting a 32-bit value by 32 is undefined.
std::uint64_t CZyNameregistry::key(SPartyID const& p)
{
    return (static_cast<std::uint64_t>(p.high) << 32) | p.low;
}

// Returns the id to hand to clearNotification later, or 0 when the request failed. The other
// notification setters keep to the same convention.
std::uint32_t CZyNameregistry::setServerAvailableNotification(SZyDSIImportEntry const& row, int channel,
                                                              std::uint32_t value)
{
    int const h = GetSBHandle();
    std::uint32_t id = 0u;
    if (SBSetServerAvailableNotification(h, row.effectiveName.getBuffer(), row.major, row.minor, channel,
                                         PULSE_SERVER_AVAILABLE, value, &id) != 0)
        return 0u;
    return noteNotification(id);
}

std::uint32_t CZyNameregistry::setServerDisconnectNotification(SPartyID const& server, int channel, std::uint32_t value)
{
    int const h = GetSBHandle();
    std::uint32_t id = 0u;
    if (SBSetServerDisconnectNotification(h, &server, channel, PULSE_SERVER_DISCONNECT, value, &id) != 0)
        return 0u;
    return noteNotification(id);
}

std::uint32_t CZyNameregistry::setExtendedServerDisconnectNotification(SPartyID const& server, int master, int sub,
                                                                       std::uint32_t value, std::uint32_t* second)
{
    return extended(&SBSetExtendedServerDisconnectNotification, server, master, sub, PULSE_SERVER_DISCONNECT, value,
                    second);
}

std::uint32_t CZyNameregistry::setClientDetachNotification(SPartyID const& client, int channel, std::uint32_t value)
{
    int const h = GetSBHandle();
    std::uint32_t id = 0u;
    if (SBSetClientDetachNotification(h, &client, channel, PULSE_CLIENT_DETACH, value, &id) != 0)
        return 0u;
    return noteNotification(id);
}

std::uint32_t CZyNameregistry::setExtendedClientDetachNotification(SPartyID const& client, int master, int sub,
                                                                   std::uint32_t value, std::uint32_t* second)
{
    return extended(&SBSetExtendedClientDetachNotification, client, master, sub, PULSE_CLIENT_DETACH, value, second);
}

// Common part of the two extended requests, which differ in the call and the pulse code. Each
// yields two ids, and both become 0 on failure.
std::uint32_t CZyNameregistry::extended(tExtendedCall call, SPartyID const& party, int master, int sub, int code,
                                        std::uint32_t value, std::uint32_t* second)
{
    int const h = GetSBHandle();
    std::uint32_t ids[2] = {0u, 0u};
    if (call(h, &party, master, sub, code, value, ids) != 0)
        ids[0] = ids[1] = 0u;
    // The first id is the answer; the second goes to a local word without out.
    noteNotification(ids[1]);
    // The second id has been noted above whether or not the caller asked for it.
    if (second != nullptr)
        *second = ids[1];
    return noteNotification(ids[0]);
}

std::uint32_t CZyNameregistry::setInterfaceMatchChangeNotification(char const* pattern, int channel,
                                                                   std::uint32_t value)
{
    int const h = GetSBHandle();
    std::uint32_t id = 0u;
    if (SBSetInterfaceMatchChangeNotification(h, pattern, channel, PULSE_MATCH_CHANGE, value, &id) != 0)
        return 0u;
    return noteNotification(id);
}

bool CZyNameregistry::getMatchInterfaceList(char const* pattern, SFNDInterfaceDescription* list, int capacity,
                                            int& count)
{
    int const h = GetSBHandle();
    // Preset, so that the caller does not read an old value if the call leaves it alone.
    count = 0;
    return SBMatchInterfaceList(h, pattern, list, capacity, &count) == 0;
}

// Erasing is test and removal in one step, so of two threads clearing the same id only one reaches
// the registry.
int CZyNameregistry::clearNotification(std::uint32_t handle)
{
    {
        std::lock_guard<std::mutex> g(mIdsMutex);
        // Not from the registry that runs now: it may be another's there.
        if (mNotifications.erase(handle) == 0u)
            return SB_FNDInvalidNotificationID;
    }
    int const h = GetSBHandle();
    return SBClearNotification(h, handle);
}

// Returns int so that -1 for a failure stays distinct from each 16-bit channel number, 0 to 65535.
int CZyNameregistry::getIPCChannel()
{
    int const h = GetSBHandle();
    std::uint16_t channel = 0xFFFFu;
    if (SBGetIPCChannel(h, &channel) < 0)
        return -1;
    return channel;
}

// ---- debug ----

namespace ZyDebug
{
unsigned char executeOrvexDSITraceClientCallbacks = 0;

void printOrvexDSIVersion()
{
    sVersion.sendFormattedMessage("DSI Orvex Version %d.%d", static_cast<int>(DSI::PROTOCOL_MAJOR),
                                  static_cast<int>(DSI::PROTOCOL_MINOR));
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    SBGetDSIVersion(&major, &minor);
    sVersion.sendFormattedMessage("DSI NameregistryClientlib Version %d.%d", static_cast<int>(major),
                                  static_cast<int>(minor));
}

// Calls the callback only if the flag was set; it starts at 0, so normally this does nothing but
// refer to the function.
void linkerDoNotRemoveOrvexDSITraceClientCallbacks()
{
    if (executeOrvexDSITraceClientCallbacks != 0)
        ZyDebug_printOrvexDSIVersion(0);
}
} // namespace ZyDebug

// The function registered as a trace callback above; it hands its argument back unchanged.
extern "C" int ZyDebug_printOrvexDSIVersion(int value)
{
    ZyDebug::printOrvexDSIVersion();
    return value;
}
