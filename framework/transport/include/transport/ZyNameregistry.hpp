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
        PULSE_MATCH_CHANGE = 4
    };

    CZyNameregistry();
    ~CZyNameregistry();

    // The handle; -1 when the registry cannot be opened (the next call
    // tries again).
    int GetSBHandle();
    int CloseSBHandle();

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
};

namespace ZyDebug
{
void printOrvexDSIVersion();
void linkerDoNotRemoveOrvexDSITraceClientCallbacks();
extern unsigned char executeOrvexDSITraceClientCallbacks;
} // namespace ZyDebug

extern "C" int ZyDebug_printOrvexDSIVersion(int value);

#endif
