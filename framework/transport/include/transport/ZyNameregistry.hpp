#ifndef TRANSPORT_ZYNAMEREGISTRY_HPP
#define TRANSPORT_ZYNAMEREGISTRY_HPP

// The process's one handle to the name registry, opened on first use, and
// the registry's commands in the transport's terms (export entries, import
// rows, party ids). Every call goes through libsbclient.
#include <transport/ZyDSICommunicationData.hpp>

#include <sbclient/SBClient.h>

#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

struct SZyDSIImportEntry;

class CZyNameregistry
{
public:
    typedef CZyDSICommunicationData::sExportEntry tExportEntry;
    typedef std::vector<tExportEntry*> tExportEntries;

    // Pulse codes of the notifications on the given channel.
    enum
    {
        PULSE_SERVER_AVAILABLE = 0,
        PULSE_SERVER_DISCONNECT = 1,
        PULSE_CLIENT_DETACH = 2,
        PULSE_MATCH_CHANGE = 4,
        // The registry is back after a restart (libsbclient's watch).
        PULSE_REGISTRY_BACK = 5
    };

    CZyNameregistry();
    ~CZyNameregistry();

    // The handle; -1 when the registry cannot be opened (the next call
    // tries again).
    int GetSBHandle();
    int CloseSBHandle();
    // The registry's path (option "--dsinameregistry=", else "/srv/nameregistry").
    static char const* path();
    // Counts the opens of the handle: the ids of the registry are good only
    // while the handle they came through is open.
    unsigned generation() const { return mGeneration.load(); }
    // After a registry restart: closes a handle that reached the old
    // registry, opens the new one; the generation then.
    unsigned reopenIfGone();
    // A client connected before a restart keeps its party (wire); the new
    // registry knows it by atRegistry: a detach of wire goes there.
    void noteClient(SPartyID const& wire, SPartyID const& atRegistry);

    bool registerComponent(tExportEntry& entry, int channel);
    bool registerIPCComponent(tExportEntry& entry, int ipcChannel);
    bool registerTCPComponent(tExportEntry& entry, std::uint32_t address, std::uint16_t port);
    // One call for the whole list. Ids reach the entries only on success;
    // an entry the registry could not register keeps a zero id.
    bool registerComponents(tExportEntries const& entries, int channel);
    bool registerIPCComponents(tExportEntries const& entries, int ipcChannel);
    bool registerTCPComponents(tExportEntries const& entries, std::uint32_t address, std::uint16_t port);
    void unregisterComponent(tExportEntry& entry);

    bool attachInterface(SZyDSIImportEntry const& row, SConnectionInfo& info);
    bool attachIPCInterface(SZyDSIImportEntry const& row, SIPCConnectionInfo& info);
    bool attachTCPInterface(SZyDSIImportEntry const& row, STCPConnectionInfo& info);
    int detachInterface(SPartyID const& client);

    // Each returns the notification handle, 0 when none was set.
    std::uint32_t setServerAvailableNotification(SZyDSIImportEntry const& row, int channel, std::uint32_t value);
    std::uint32_t setServerDisconnectNotification(SPartyID const& server, int channel, std::uint32_t value);
    std::uint32_t setExtendedServerDisconnectNotification(SPartyID const& server, int master, int sub,
                                                          std::uint32_t value, std::uint32_t* second);
    std::uint32_t setClientDetachNotification(SPartyID const& client, int channel, std::uint32_t value);
    std::uint32_t setExtendedClientDetachNotification(SPartyID const& client, int master, int sub, std::uint32_t value,
                                                      std::uint32_t* second);
    std::uint32_t setInterfaceMatchChangeNotification(char const* pattern, int channel, std::uint32_t value);
    bool getMatchInterfaceList(char const* pattern, SFNDInterfaceDescription* list, int capacity, int& count);
    int clearNotification(std::uint32_t handle);
    // The IPC channel number, -1 on failure.
    int getIPCChannel();

    CZyNameregistry(CZyNameregistry const&) = delete;
    CZyNameregistry& operator=(CZyNameregistry const&) = delete;

private:
    // Notes the generation of a registration that succeeded (result 0).
    bool registered(tExportEntry& entry, int result);
    std::uint32_t noteNotification(std::uint32_t id);
    static std::uint64_t key(SPartyID const& p);

    enum Transport
    {
        CHANNEL,
        IPC,
        TCP
    };
    bool registerMany(tExportEntries const& entries, Transport transport, std::uint32_t a, std::uint16_t b);
    typedef int (*tExtendedCall)(int, SPartyID const*, int, int, int, std::uint32_t, std::uint32_t*);
    std::uint32_t extended(tExtendedCall call, SPartyID const& party, int master, int sub, int code,
                           std::uint32_t value, std::uint32_t* second);

    CZyCriticalSection mLock;
    std::atomic<int> mHandle;
    std::atomic<unsigned> mGeneration{0u};
    // What the registry that runs now gave: client parties (by the party the
    // connection uses) and notification ids. Ids of a registry that has
    // gone are never sent to the new one.
    std::mutex mIdsMutex;
    std::map<std::uint64_t, SPartyID> mClients;
    std::set<std::uint32_t> mNotifications;
};

namespace ZyDebug
{
void printOrvexDSIVersion();
void linkerDoNotRemoveOrvexDSITraceClientCallbacks();
extern unsigned char executeOrvexDSITraceClientCallbacks;
} // namespace ZyDebug

extern "C" int ZyDebug_printOrvexDSIVersion(int value);

#endif
