#ifndef SVCLINK_DSINAMEREGISTRY_HPP
#define SVCLINK_DSINAMEREGISTRY_HPP

// The class library's one door to the name registry: a process-wide
// handle, opened on first use.
#include <svclink/DSI.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class CDSIServer;

class CDSINameregistry
{
public:
    // DSINAMEREGISTRY or "/srv/nameregistry"; -1 when it cannot be opened.
    static int GetSBHandle();
    static void closeHandle();
    // The registry's path: DSINAMEREGISTRY, else "/srv/nameregistry".
    static char const* path();
    // Counts the opens of the handle: the ids of the registry are good only
    // while the handle they came through is open.
    static unsigned generation();
    // After a registry restart: closes a handle that reached the old
    // registry, opens the new one; the generation then.
    static unsigned reopenIfGone();

    static bool registerInterface(CDSIServer& server, int chid, CZyString const& group);
    static bool registerInterface(TZyPtrVector<CDSIServer>& servers, int chid);
    static bool registerInterfaceTCP(CDSIServer& server, unsigned ipAddress, unsigned port, SPartyID& party);
    static bool registerInterfaceIPC(CDSIServer& server, int ipcChannel, SPartyID& party);
    static void unregisterInterface(SPartyID const& party);

    static int attachInterface(SFNDInterfaceDescription& d, SConnectionInfo& info);
    static int attachInterfaceTCP(SFNDInterfaceDescription& d, STCPConnectionInfo& info);
    static int attachInterfaceIPC(SFNDInterfaceDescription& d, SIPCConnectionInfo& info);
    static void detachInterface(SPartyID const& client);

    static std::uint32_t setServerAvailableNotification(SFNDInterfaceDescription& d, int chid, int value);
    static std::uint32_t setServerDisconnectNotification(SPartyID const& server, int chid, unsigned value);
    static std::uint32_t setClientDetachNotification(SPartyID const& client, int chid, unsigned value);
    static void clearNotification(unsigned id);

    static int getIPCChannel();
    // The registrations whose names match the pattern, at most capacity of
    // them: the registry's answer (0 on success).
    static int matchInterfaceList(char const* pattern, SFNDInterfaceDescription* list, int capacity, int& count);
};

#endif
