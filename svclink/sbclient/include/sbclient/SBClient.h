/* Client side of the name registry: register and attach service interfaces,
 * set and clear notifications. Every call after SBOpen takes the handle;
 * calls may come from several threads on one handle.
 *
 * Results: 0 on success; a positive registry result code (the FND codes of
 * SBRecords.h) when the registry refused; -1 with errno when the request
 * could not be made (EINVAL for a bad argument, ENAMETOOLONG for a name that
 * does not fit its descriptor, or the errno of the devctl). */
#ifndef SBCLIENT_SBCLIENT_H
#define SBCLIENT_SBCLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* One end of a registered interface: the registry's index and its id. As
     * a 64-bit value the index is the low word. */
    typedef struct SPartyID
    {
        uint32_t low;
        uint32_t high;
    } __attribute__((aligned(8))) SPartyID;

    /* How an interface is named to the registry: version and the full name
     * (role, dot, interface), NUL-terminated; at most 255 name bytes. */
    typedef struct SFNDInterfaceDescription
    {
        uint16_t majorVersion;
        uint16_t minorVersion;
        char name[256];
    } SFNDInterfaceDescription;

    /* What an attach over message passing returns. */
    typedef struct SConnectionInfo
    {
        uint16_t majorVersion; /* the server's implementation version */
        uint16_t minorVersion;
        uint32_t nd; /* the server's node as seen from ours */
        int32_t pid;
        int32_t chid; /* the server's master channel */
        SPartyID serverId;
        SPartyID clientId;
    } SConnectionInfo;

    typedef struct STCPConnectionInfo
    {
        uint16_t majorVersion;
        uint16_t minorVersion;
        uint32_t ipAddress; /* host order */
        uint16_t port;
        SPartyID serverId;
        SPartyID clientId;
    } STCPConnectionInfo;

    typedef struct SIPCConnectionInfo
    {
        uint16_t majorVersion;
        uint16_t minorVersion;
        uint32_t ipcChannel;
        SPartyID serverId;
        SPartyID clientId;
    } SIPCConnectionInfo;

    int SBOpen(const char* path);
    int SBClose(int handle);
    /* Nonzero when a call failed with err because the registry behind its
     * handle has gone (killed, restarted): the handle is worth reopening. */
    int SBRegistryGone(int err);

    int SBRegisterInterface(int handle, const char* name, uint16_t major, uint16_t minor, int chid, SPartyID* server);
    /* group: a group name of the system's group database; only its members may
     * attach. */
    int SBRegisterGroupInterface(int handle, const char* name, uint16_t major, uint16_t minor, int chid,
                                 const char* group, SPartyID* server);
    int SBRegisterInterfaceEx(int handle, const SFNDInterfaceDescription* descriptions, int count, int chid,
                              SPartyID* servers);
    int SBRegisterInterfaceTCP(int handle, const char* name, uint16_t major, uint16_t minor, uint32_t ipAddress,
                               uint16_t port, SPartyID* server);
    int SBRegisterInterfaceExTCP(int handle, const SFNDInterfaceDescription* descriptions, int count,
                                 uint32_t ipAddress, uint16_t port, SPartyID* servers);
    int SBRegisterInterfaceIPC(int handle, const char* name, uint16_t major, uint16_t minor, int ipcChannel,
                               SPartyID* server);
    int SBRegisterInterfaceExIPC(int handle, const SFNDInterfaceDescription* descriptions, int count, int ipcChannel,
                                 SPartyID* servers);
    int SBUnregisterInterface(int handle, const SPartyID* server);

    int SBAttachInterface(int handle, const char* name, uint16_t major, uint16_t minor, SConnectionInfo* info);
    int SBAttachInterfaceTCP(int handle, const char* name, uint16_t major, uint16_t minor, STCPConnectionInfo* info);
    int SBAttachInterfaceIPC(int handle, const char* name, uint16_t major, uint16_t minor, SIPCConnectionInfo* info);
    int SBDetachInterface(int handle, const SPartyID* client);

    /* Each fires once: a pulse (code, value) on chid of this process. */
    int SBSetServerAvailableNotification(int handle, const char* name, uint16_t major, uint16_t minor, int chid,
                                         int code, uint32_t value, uint32_t* id);
    int SBSetServerDisconnectNotification(int handle, const SPartyID* server, int chid, int code, uint32_t value,
                                          uint32_t* id);
    int SBSetClientDetachNotification(int handle, const SPartyID* client, int chid, int code, uint32_t value,
                                      uint32_t* id);
    /* Two pulses (code, value): one on each of the two channels; both ids out. */
    int SBSetExtendedServerDisconnectNotification(int handle, const SPartyID* server, int masterChid, int subChid,
                                                  int code, uint32_t value, uint32_t ids[2]);
    int SBSetExtendedClientDetachNotification(int handle, const SPartyID* client, int masterChid, int subChid, int code,
                                              uint32_t value, uint32_t ids[2]);
    /* Fires at once when a registered name matches pattern (POSIX extended
     * regular expression), then on every registration that matches; it stays
     * set until cleared. */
    int SBSetInterfaceMatchChangeNotification(int handle, const char* pattern, int chid, int code, uint32_t value,
                                              uint32_t* id);
    int SBClearNotification(int handle, uint32_t id);

    /* The registered interfaces whose names match pattern: at most capacity
     * records into list, their number into count. More matches than capacity
     * is the registry's FNDBadArgument. */
    int SBMatchInterfaceList(int handle, const char* pattern, SFNDInterfaceDescription* list, int capacity, int* count);

    /* Registry restarts. A watch keeps a connection of the library's own to
     * the registry at path (NULL: "/srv/nameregistry") and hears at once when
     * the registry's process ends; it then opens the path again, after 100 ms,
     * doubling to 2 s, and once it opens sends a pulse (code, value) to chid
     * of this process from the library's thread: the registrations and
     * notifications of the handles that reached the old registry are gone,
     * and are to be made again. A watch set while the registry is away
     * pulses once it is there. Returns a watch id > 0, or -1 with errno. */
    int SBWatchRegistry(const char* path, int chid, int code, uint32_t value);
    /* No event of the watch is sent once this returns. */
    int SBUnwatchRegistry(int id);
    /* Nonzero while handle reaches the registry it was opened on. */
    int SBHandleAlive(int handle);

    /* Negative on failure. */
    int SBGetIPCChannel(int handle, uint16_t* channel);
    /* The protocol version this library speaks. */
    int SBGetDSIVersion(uint16_t* major, uint16_t* minor);

#ifdef __cplusplus
}
#endif
#endif
