/* Plain-C service-interface library: streams, channels, events, log,
 * clients, servers and the shared connection thread pair.
 *
 * Results: 0 or a non-negative value on success, -1 on failure with errno
 * set by the failing call, unless a function says otherwise. */
#ifndef SVCLINK_C_DSI_H
#define SVCLINK_C_DSI_H

#include <stdint.h>

#include <sbclient/SBClient.h>

#ifdef __cplusplus
/* C linkage gives C++ callers such as the fuzz target the unmangled names that the C sources
   export. A C compiler does not know the syntax, hence the guard. */
extern "C"
{
#endif

    /* Declared at file scope because in C a struct first named inside a parameter list belongs to
       that one prototype, and the caller's pointer would then have another type. Pointers are
       enough here, so the full definitions are not needed. */
    struct plat_msg_info;
    struct plat_pulse;

/* ---- wire constants ---- */
#define DSI_PROTOCOL_MAJOR 4
#define DSI_PROTOCOL_MINOR 0
/* Bytes of DSIMessageHeader as sent: 4 for kind, 2 + 2 for the versions, 8 + 8 for the two parties
   and 4 * 4 for the last four words make 40. Change the record and this number together, since
   DSISendInternalEvent sends this many bytes from the start of the struct. */
#define DSI_HEADER_SIZE 40
#define DSI_EVENT_INFO_SIZE 16
#define DSI_MAX_SEGMENT 4056
#define DSI_FLAG_MORE_SEGMENTS 0x1u

#define DSI_CMD_INVALID 0
#define DSI_CMD_QUIT 6
#define DSI_CMD_DATA_REQUEST 7
#define DSI_CMD_DATA_RESPONSE 8
#define DSI_CMD_CONNECT_REQUEST 9
#define DSI_CMD_DISCONNECT_REQUEST 10
#define DSI_CMD_INTERNAL_USE 15
#define DSI_CMD_CONNECT_REQUEST_RESPONSE 99
/* The body is one DSIInternalEvent, sent by DSISendInternalEvent. The same record travels by
   pointer in DSI_PULSE_INTERNAL_EVENT. */
#define DSI_CMD_INTERNAL_EVENT 100

#define DSI_REQUEST_NOP 0
#define DSI_REQUEST_CONNECT 1
#define DSI_REQUEST 256
#define DSI_REQUEST_NOTIFY 257
#define DSI_REQUEST_STOP_NOTIFY 258
#define DSI_REQUEST_LOAD_COMPONENT 259
#define DSI_REQUEST_STOP_ALL_NOTIFY 260
#define DSI_REQUEST_REGISTER_NOTIFY 261
#define DSI_REQUEST_STOP_REGISTER_NOTIFY 262
#define DSI_REQUEST_STOP_ALL_REGISTER_NOTIFY 263
/* Client to server after a registry restart: the payload (u32 low, u32 high)
 * is the client's party at the new registry, for the detach notification. */
#define DSI_REQUEST_REGISTRY_CLIENT 264

/* Results share the values 0 and 1 with the requests above, so a bare value does not tell whether
   it is a request or a result. */
#define DSI_RESULT_NOP 0
#define DSI_RESULT_DSI_IMPORT 1
#define DSI_RESULT_OK 512
#define DSI_RESULT_INVALID 513
#define DSI_RESULT_DATA_OK 514
#define DSI_RESULT_DATA_INVALID 515
#define DSI_RESULT_REQUEST_ERROR 516
#define DSI_RESULT_REQUEST_BUSY 517

/* Update ids from here on are attributes. */
#define DSI_ATTRIBUTE_ID_FIRST 0xC0000000u

/* Pulse codes of this library (the class library uses 100 and up). */
#define DSI_PULSE_SERVER_AVAILABLE 0
#define DSI_PULSE_SERVER_DISCONNECT 1
#define DSI_PULSE_CLIENT_DETACHED 2
/* The pulse value is a pointer to a malloc'd DSIInternalEvent. It has meaning only inside the
   sending process, and whoever takes the pulse owns the record and must free it. */
#define DSI_PULSE_INTERNAL_EVENT 3
#define DSI_PULSE_MESSAGE 4
#define DSI_PULSE_STOP 5
#define DSI_PULSE_ADD_CLIENT_CONNECTION 6

/* Internal event code that stops a client or server run loop. */
#define DSI_EVENT_STOP (-10)

/* Log message types. */
#define DSI_LOG_MSG 0
/* The three types index the name table in DSILogMessage, which drops a message whose type is
   outside 0 to 2. A new type needs a name there too. */
#define DSI_LOG_WRN 1
#define DSI_LOG_ERR 2

    /* ---- records ---- */
    typedef struct DSIMessageHeader
    {
        /* Each field falls on its natural boundary (offsets 0, 4, 6, 8, 16, 24, 28, 32, 36), so
           the record has no padding and can go out as raw bytes. Keep that when fields move. */
        uint32_t kind;
        uint16_t majorVersion;
        uint16_t minorVersion;
        SPartyID serverId;
        SPartyID clientId;
        uint32_t command;
        uint32_t flags;
        /* Bytes that follow the header, without its own 40: an internal event message has length
           16 and is 56 bytes in all. */
        uint32_t length;
        uint32_t reserved;
    } DSIMessageHeader;

    /* Four 32-bit words without padding, so the record is exactly DSI_EVENT_INFO_SIZE (16) bytes. */
    typedef struct DSIEventInfo
    {
        uint32_t reserved;
        uint32_t type;
        uint32_t updateId;
        uint32_t requestId;
    } DSIEventInfo;

    /* Holds the four values DSIChannelAttach needs, but that function takes them as nd, pid,
       master, sub. Passing them in field order would still compile, since they are all integers,
       and would attach to the wrong place. */
    typedef struct DSIConnectRequestInfo
    {
        uint32_t masterChid;
        uint32_t subChid;
        uint32_t pid;
        uint32_t nd;
    } DSIConnectRequestInfo;

    /* objectId takes the targetId given to DSIPostInternalEvent or DSISendInternalEvent. The
       latter fills the record by position, so swapping two fields here would compile and silently
       change their meaning. */
    typedef struct DSIInternalEvent
    {
        uint32_t objectId;
        int code;
        int value1;
        int value2;
    } DSIInternalEvent;

    /* Holds one of two kinds of id: channel ids after DSIChannelCreate, connection ids after
       DSIChannelAttach. Nothing in the record tells which, so the owner must release it with the
       matching call, DSIChannelDestroy or DSIChannelDetach. Both calls leave -1 in the two fields. */
    typedef struct DSIChannel
    {
        int master;
        int sub;
    } DSIChannel;

    /* One message body (event information and payload) with its header. The
     * caller provides the memory; use it only through the functions below. */
    typedef struct DSIStream
    {
        /* Rule after each read: readPos <= size <= capacity. The fuzz target aborts as soon as it
           is broken. */
        int capacity;
        int size;
        int channel;
        int readPos;
        /* Test for null before writing through it, even after DSIReset, as the fuzz target does
           before it fills a body by hand. */
        unsigned char* buffer;
        /* Nonzero marks a failed stream. A chain of reads should stop there, as the fuzz target's
           read loop does. */
        int error;
        int reserved;
        DSIMessageHeader header;
    } DSIStream;

    /* A counted buffer: the byte count, then the bytes 8 bytes after the start. */
    typedef struct DSIBuffer
    {
        int count;
        int reserved;
        /* Declared with one element but runs on for count bytes. Allocate count + 8 bytes (13 for
           a count of 5) and do not work from sizeof, which is 12 because of tail padding. */
        unsigned char data[1];
    } DSIBuffer;

    /* ---- set-up ---- */
    extern int sDSILogLevel;

    /* May be called any number of times and from any thread; the set-up runs once and the result
       is 0. */
    int DSIInit(void);
    /* Opens the registry on first use and blocks, without a time limit, until its path is served.
       Keep it away from threads that must stay responsive. */
    int DSIGetSBHandle(void);
    uint32_t DSICreateId(void);
    int DSIGetLastError(void);
    /* Call DSIInit first: the one-time set-up replaces the level when DSI_DEBUG is set. */
    int DSISetLogLevel(int level);

    /* ---- streams ---- */
    void DSIOpen(DSIStream* stream);
    /* One open stream can serve a whole receive loop; the fuzz target closes its stream once,
       after the last message. */
    void DSIClose(DSIStream* stream);
    /* Here size is the room wanted. A caller that then copies bytes straight into the buffer sets
       stream->size itself. */
    void DSIReset(DSIStream* stream, int size);
    int DSISetCapacity(DSIStream* stream, int capacity);
    int DSIWrite(DSIStream* stream, const void* data, int length, int alignment);
    int DSIWriteBuffer(DSIStream* stream, const DSIBuffer* buffer);
    int DSIWriteString2(DSIStream* stream, const char* text);
    /* Alignment is a power of two; the fuzz target uses 1, 2, 4 and 8. A 32-bit value is read with
       length 4 and alignment 4. */
    int DSIRead(DSIStream* stream, void* destination, int length, int alignment);
    /* The buffer (count + 8 bytes) and the text are the caller's to free(). */
    int DSIReadBuffer(DSIStream* stream, DSIBuffer** buffer);
    /* Set *text to NULL beforehand and free it whatever the result: free(NULL) does nothing, so
       one path covers success, failure and an absent text. */
    int DSIReadString(DSIStream* stream, char** text);
    int DSIGetSize(const DSIStream* stream);
    void* DSIGetDataPtr(const DSIStream* stream);
    DSIMessageHeader* DSIStreamMsgHeader(DSIStream* stream);
    struct plat_pulse* DSIStreamPulse(DSIStream* stream);

    /* The party halves are passed client first, then server, while DSIMessageHeader stores the
       server first. All four are plain uint32_t, so the compiler does not notice a swap. */
    int DSITimedSend(DSIStream* stream, const DSIChannel* peer, int command, int unused, uint32_t clientLow,
                     uint32_t clientHigh, uint32_t serverLow, uint32_t serverHigh, const DSIEventInfo* info,
                     int timeoutMs);
    int DSISend(DSIStream* stream, const DSIChannel* peer, int command, int unused, uint32_t clientLow,
                uint32_t clientHigh, uint32_t serverLow, uint32_t serverHigh, const DSIEventInfo* info);
    /* Receive id of the last segment (unreplied), 0 for a pulse, -1. */
    int DSITimedReceive(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs);
    int DSIReceive(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info);
    int DSIReceiveMessage(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info);
    int DSITimedReceiveMessage(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs);

    /* ---- channels ---- */
    int DSIChannelCreate(DSIChannel* channel);
    /* With nd 0 and pid 0 the channel ids are looked up in the calling process, which is how the
       fuzz target connects to itself. */
    int DSIChannelAttach(DSIChannel* channel, int nd, int pid, int masterChid, int subChid);
    void DSIChannelDetach(DSIChannel* channel);
    void DSIChannelDestroy(DSIChannel* channel);

    /* ---- pulses, events, threads ---- */
    int DSISendPulse(int coid, int code, void* value);
    /* Returns once the pulse is queued, without waiting for the event to be handled; chid must
       belong to this process. */
    int DSIPostInternalEvent(int chid, uint32_t targetId, int code, int value1, int value2);
    /* Blocks until the receiver replies, so a call from the one thread that serves chid would wait
       for itself. */
    int DSISendInternalEvent(int chid, uint32_t targetId, int code, int value1, int value2);
    /* Returns the thread id, or 0 on failure, unlike the -1 used elsewhere. */
    int DSIStartThread(void (*function)(void*), void* argument);
    /* ETIMEDOUT when the join timed out, else 0; 0 or less waits without limit. */
    int DSIJoinThread(int tid, int timeoutMs);

    /* ---- log ---- */
    typedef struct DSILogPart
    {
        /* DSILog2File skips a part whose data is null or whose length is 0 or less. */
        const void* data;
        int length;
    } DSILogPart;

    /* The attribute lets the compiler check the arguments from the fourth on against the format,
       the third. The level is printed but not compared with sDSILogLevel, so a direct call is
       logged at any level. */
    void DSILogMessage(int type, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void DSILog2File(uint32_t tag, const DSILogPart* parts, int count);

    /* ---- client ---- */
    typedef struct DSIClientContext DSIClientContext;
    /* The typedef comes ahead of the struct because the callbacks inside it take a pointer to the
       same type. */
    struct DSIClientContext
    {
        DSIClientContext* next;
        DSIClientContext* prev;
        uint32_t objectId;
        int reserved;
        SPartyID clientId;
        SPartyID serverId;
        char name[128];
        int major;
        int minor;
        int lastReceiveId;
        int exitCode;
        DSIChannel channel;
        DSIChannel serverChannel;
        int running;
        uint32_t currentRequestId;
        uint32_t notificationId;
        void (*connected)(DSIClientContext* ctx);
        void (*disconnected)(DSIClientContext* ctx);
        void (*response)(DSIClientContext* ctx, DSIStream* stream, const DSIEventInfo* info);
        void (*internalEvent)(DSIClientContext* ctx, int value1, int value2);
        void (*exit)(DSIClientContext* ctx);
    };

    int DSIClientInit(DSIClientContext* ctx, const char* interfaceName, const char* roleName, int major, int minor);
    void DSIClientFree(DSIClientContext* ctx);
    int DSIClientRegister(DSIClientContext* ctx);
    int DSIClientUnregister(DSIClientContext* ctx);
    void DSIClientHandleServerAvailable(DSIClientContext* ctx);
    void DSIClientHandleServerAttachFailed(DSIClientContext* ctx);
    void DSIClientHandleServerDisconnect(DSIClientContext* ctx);
    int DSIClientAttach(DSIClientContext* ctx);
    void DSIClientDetach(DSIClientContext* ctx);
    /* updateId is unsigned because attribute ids start at 0xC0000000, above the range of a 32-bit
       int; a signed comparison would see them as negative. */
    int DSIClientSendRequest(DSIClientContext* ctx, unsigned updateId, int requestId, DSIStream* stream);
    int DSIClientSendRegister(DSIClientContext* ctx, const unsigned* updateIds, int count, int requestId);
    int DSIClientSetNotification(DSIClientContext* ctx, unsigned updateId);
    int DSIClientClearNotification(DSIClientContext* ctx, unsigned updateId);
    int DSIClientClearAllNotifications(DSIClientContext* ctx);
    void DSIClientDataResponse(DSIClientContext* ctx, DSIStream* stream);
    void DSIClientHandleInternalEvent(DSIClientContext* ctx, const DSIInternalEvent* event);
    int DSIClientStop(DSIClientContext* ctx, int exitCode);
    int DSIClientRun(DSIClientContext* ctx);
    int DSIClientSendRequestResponse(DSIClientContext* ctx);
    int DSIClientGetAttribute(DSIClientContext* ctx);

    /* ---- server ---- */
    typedef struct DSIListener
    {
        SPartyID clientId;
        uint32_t updateId;
        uint32_t requestId;
        int session;
        int valid;
    } DSIListener;

    typedef struct DSIClientConnection
    {
        uint32_t connectionId;
        uint32_t pid; /* the client's process: only it may send in the client's name */
        SPartyID clientId;
        SPartyID serverId;
        uint32_t notificationId;
        DSIChannel channel;
    } DSIClientConnection;

    typedef struct DSIListenerArray
    {
        int count;
        int reserved;
        DSIListener entries[1];
    } DSIListenerArray;

    typedef struct DSIConnectionArray
    {
        int count;
        int reserved;
        DSIClientConnection entries[1];
    } DSIConnectionArray;

    typedef struct DSISessionArray
    {
        int count;
        /* Runs on for count elements: three sessions need 4 + 3 * 4 = 16 bytes. The listener and
           connection arrays above follow the same pattern with an 8-byte head. */
        int entries[1];
    } DSISessionArray;

    typedef struct DSIServerContext DSIServerContext;
    struct DSIServerContext
    {
        DSIServerContext* next;
        DSIServerContext* prev;
        uint32_t objectId;
        int reserved;
        SPartyID serverId;
        char name[128];
        int major;
        int minor;
        int running;
        int lastConnectionId; /* the per-server 16-bit connection id space */
        DSIChannel channel;
        int exitCode;
        DSIListenerArray* listeners;
        DSIConnectionArray* connections;
        DSISessionArray* sessions;
        SPartyID currentClientId;
        uint32_t currentRequestId;
        int session;
        int currentResponseId;
        int (*attributeWriter)(DSIServerContext* ctx, DSIStream* stream, unsigned updateId, int zero, int a, int b);
        void (*request)(DSIServerContext* ctx, DSIStream* stream, unsigned updateId);
        void (*internalEvent)(DSIServerContext* ctx, int value1, int value2);
        void (*exit)(DSIServerContext* ctx);
        int (*responseId)(DSIServerContext* ctx, unsigned requestUpdateId, int zero);
    };

    /* Named before its definition because DSIServerHandleConnectRequestEx takes a pointer to it. */
    typedef struct DSIConnection DSIConnection;

    int DSIServerInit(DSIServerContext* ctx, const char* interfaceName, const char* roleName, int major, int minor);
    void DSIServerFree(DSIServerContext* ctx);
    int DSIServerRegister(DSIServerContext* ctx);
    int DSIServerUnregister(DSIServerContext* ctx);
    void DSIServerHandleConnectRequest(DSIServerContext* ctx, int receiveId, DSIStream* stream);
    void DSIServerHandleConnectRequestEx(DSIConnection* connection, DSIServerContext* ctx, int receiveId,
                                         DSIStream* stream);
    int DSIServerAddClientConnection(DSIServerContext* ctx, const DSIClientConnection* entry);
    void DSIServerHandleClientDetach(DSIServerContext* ctx, int connectionId);
    void DSIServerHandleDataRequest(DSIServerContext* ctx, DSIStream* stream);
    void DSIServerSendResponse(DSIServerContext* ctx, int result, unsigned updateId, DSIStream* stream);
    void DSIServerSendNotification(DSIServerContext* ctx, unsigned updateId);
    void DSIServerClearNotification(DSIServerContext* ctx, unsigned updateId, SPartyID client);
    void DSIServerClearAllNotifications(DSIServerContext* ctx, SPartyID client);
    int DSIServerUnblockRequest(DSIServerContext* ctx);
    void DSIServerPrepareResponse(DSIServerContext* ctx, int ticket);
    int DSIServerFindSessionId(DSIServerContext* ctx, int requestId, SPartyID client);
    int DSIServerIsSessionActive(DSIServerContext* ctx, int session);
    void DSIServerAddActiveSession(DSIServerContext* ctx, int session);
    void DSIServerClearActiveSessions(DSIServerContext* ctx);
    int DSIServerRegisterCurrentSession(DSIServerContext* ctx);
    void DSIServerHandleInternalEvent(DSIServerContext* ctx, const DSIInternalEvent* event);
    int DSIServerStop(DSIServerContext* ctx, int exitCode);
    int DSIServerRun(DSIServerContext* ctx);

    /* ---- connection ---- */
    struct DSIConnection
    {
        DSIClientContext* clientNext;
        DSIClientContext* clientPrev;
        DSIServerContext* serverNext;
        DSIServerContext* serverPrev;
        /* Both mutexes are untyped pointers, so users of this header need no pthread types. */
        void* serverMutex;
        void* clientMutex;
        DSIChannel channel;
        int dispatcherChid;
        int dispatcherCoid;
        int receiverTid;
    };

    /* Handover record of pulse 6. */
    typedef struct DSIClientConnectionRecord
    {
        /* The entry is held by value and contains no pointers, so the record stays complete when
           the sender's own DSIClientConnection is gone. */
        uint32_t serverObjectId;
        int reserved;
        DSIClientConnection entry;
    } DSIClientConnectionRecord;

    int DSIConnection_Init(DSIConnection* connection);
    void DSIConnection_DeInit(DSIConnection* connection);
    int DSIConnection_AddClient(DSIConnection* connection, DSIClientContext* client);
    int DSIConnection_AddServer(DSIConnection* connection, DSIServerContext* server);
    int DSIConnection_RemoveClient(DSIConnection* connection, DSIClientContext* client);
    int DSIConnection_RemoveServer(DSIConnection* connection, DSIServerContext* server);
    int DSIConnection_Start(DSIConnection* connection);
    int DSIConnection_Stop(DSIConnection* connection, int stopCode);
    int DSIConnectionAddClientConnection(DSIConnection* connection, DSIServerContext* server,
                                         const DSIClientConnection* entry);
    int DSIConnection_setAPSMode(int threadId, const char* partitionName);

#ifdef __cplusplus
}
#endif
#endif
