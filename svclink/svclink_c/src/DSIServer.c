/* Server records: client connections, listeners, sessions, requests,
 * responses and attribute notifications. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The value a party id is reset to when it names nobody: serverId while the server is not
   registered, currentClientId while no request is being handled. */
static const SPartyID kNoParty = {0, 0};

/* Looks in the book where DSIServerRegisterAgain enters the party it gives up, so a party from
   before a registry restart can still be recognised. */
int DSIServerHadParty(const DSIServerContext* ctx, uint32_t low)
{
    return DSIBookHas(ctx, low);
}

/* ---- counted arrays ---- */

static int appendListener(DSIServerContext* ctx, const DSIListener* l)
{
    /* A list that was never filled is a NULL pointer, not an array with count 0, so the count has
       to be taken through this test. realloc of NULL then allocates the first block. */
    const int n = ctx->listeners ? ctx->listeners->count : 0;
    /* The size relies on DSIListenerArray holding one entry itself: with n = 2, two more entries
       give room for the indexes 0 to 2. The result goes to a local first, so that on failure ctx
       still owns the old, unchanged list. On success the block may have moved, and pointers to
       earlier entries must not be used any more. */
    DSIListenerArray* a =
        (DSIListenerArray*)realloc(ctx->listeners, sizeof(DSIListenerArray) + (size_t)n * sizeof(DSIListener));
    if (!a)
        return -1;
    a->count = n + 1;
    a->reserved = 0;
    a->entries[n] = *l;
    ctx->listeners = a;
    return 0;
}

/* Closes the gap by moving the later entries down one place, which keeps their order. The index
   must be below count. The block is not shrunk, and a pointer to this or a later entry refers to
   something else afterwards. */
static void removeListener(DSIServerContext* ctx, int index)
{
    DSIListenerArray* a = ctx->listeners;
    memmove(&a->entries[index], &a->entries[index + 1], (size_t)(a->count - index - 1) * sizeof(DSIListener));
    --a->count;
}

static int listenerCount(const DSIServerContext* ctx)
{
    return ctx->listeners ? ctx->listeners->count : 0;
}

static int connectionCount(const DSIServerContext* ctx)
{
    return ctx->connections ? ctx->connections->count : 0;
}

/* Linear search that returns the first match. The pointer leads into the array itself and holds
   only until a connection is added or dropped, since adding may move the block and dropping shifts
   the entries. */
static DSIClientConnection* findConnection(DSIServerContext* ctx, SPartyID client)
{
    for (int i = 0; i < connectionCount(ctx); ++i)
        if (DSIPartyEqual(ctx->connections->entries[i].clientId, client))
            return &ctx->connections->entries[i];
    return NULL;
}

/* The client id in the header is filled in by the sender, while pid is the one the receive call
   reported. Both must belong to the same stored connection, so a process cannot make requests
   under another client's id. An id with no connection is refused as well. */
int DSIServerSenderIsClient(DSIServerContext* ctx, const DSIStream* stream, int pid)
{
    const SPartyID client = stream->header.clientId;
    const DSIClientConnection* c = findConnection(ctx, client);
    if (c && c->pid == (uint32_t)pid)
        return 1;
    DSI_LOG(1, DSI_LOG_ERR, "DSIServer: %s: DataRequest of pid %d in the name of c:<%d.%d> refused", ctx->name, pid,
            (int)client.high, (int)client.low);
    return 0;
}

/* Copies the entry to the end of the list. On success the list takes over its channel and its
   detach notification, which dropConnection releases later. On failure the list is unchanged and
   both stay with the caller, who has to undo them as DSIServerHandleConnectRequestEx does. */
int DSIServerAddClientConnection(DSIServerContext* ctx, const DSIClientConnection* entry)
{
    if (!ctx || !entry)
    {
        errno = EINVAL;
        return -1;
    }
    const int n = connectionCount(ctx);
    DSIConnectionArray* a = (DSIConnectionArray*)realloc(ctx->connections, sizeof(DSIConnectionArray) +
                                                                               (size_t)n * sizeof(DSIClientConnection));
    if (!a)
    {
        errno = ENOMEM;
        return -1;
    }
    a->count = n + 1;
    a->reserved = 0;
    a->entries[n] = *entry;
    ctx->connections = a;
    return 0;
}

/* Removes every listener of client. */
static int removeListenersOf(DSIServerContext* ctx, SPartyID client, int logEach)
{
    int removed = 0;
    /* Runs from the end because removeListener shifts what follows the index: if entry 2 of 4
       goes, the old entry 3 moves to 2 and has been looked at already, and the next step to 1
       skips nothing. */
    for (int i = listenerCount(ctx) - 1; i >= 0; --i)
    {
        const DSIListener* l = &ctx->listeners->entries[i];
        if (DSIPartyEqual(l->clientId, client))
        {
            if (logEach)
                DSI_LOG(2, DSI_LOG_MSG, "DSIServer: Removing Notification <%d.%d> %X", (int)client.high,
                        (int)client.low, l->updateId);
            removeListener(ctx, i);
            ++removed;
        }
    }
    return removed;
}

/* Releases what belongs to one connection before closing the gap in the array. The order matters:
   c points into that array, so its client id, channel and notification must be used before memmove
   overwrites them with the next entry. */
static void dropConnection(DSIServerContext* ctx, int index)
{
    DSIClientConnection* c = &ctx->connections->entries[index];
    removeListenersOf(ctx, c->clientId, 1);
    DSIChannelDetach(&c->channel);
    /* An id of 0 means that no notification is pending. DSIServerHandleClientDetach and
       DSIServerRegisterAgain set it to 0 so that an id that has fired, or that belonged to the old
       registry, is not cleared here. */
    if (c->notificationId)
        DSI_SB_ONCE(h, SBClearNotification(h, c->notificationId));
    DSIConnectionArray* a = ctx->connections;
    memmove(&a->entries[index], &a->entries[index + 1], (size_t)(a->count - index - 1) * sizeof(DSIClientConnection));
    --a->count;
}

static void dropAllConnections(DSIServerContext* ctx)
{
    /* Dropping the last entry each time means that no other entry has to be moved. */
    while (connectionCount(ctx) > 0)
        dropConnection(ctx, connectionCount(ctx) - 1);
    free(ctx->connections);
    ctx->connections = NULL;
}

/* ---- set-up ---- */

int DSIServerInit(DSIServerContext* ctx, const char* interfaceName, const char* roleName, int major, int minor)
{
    if (!ctx || !interfaceName || !roleName)
        return 0;
    /* Overwrites the record without freeing anything, so a context that still owns lists has to go
       through DSIServerFree first. */
    memset(ctx, 0, sizeof *ctx);
    /* Builds the name used for registration, role first: role "main" and interface "Radio" give
       "main.Radio". A result longer than the field is cut off. */
    snprintf(ctx->name, sizeof ctx->name, "%s.%s", roleName, interfaceName);
    ctx->major = major;
    ctx->minor = minor;
    /* 0 could be a real channel or response id, so -1 marks "none" here. DSIServerUnblockRequest
       relies on it to tell that no request is open. */
    ctx->channel.master = ctx->channel.sub = -1;
    ctx->currentResponseId = -1;
    return 0;
}

/* Frees memory only. It neither detaches client channels nor clears notifications or the
   registration, so DSIServerUnregister has to run first on a server that was registered. The
   zeroed record makes a second call harmless. */
void DSIServerFree(DSIServerContext* ctx)
{
    if (!ctx)
        return;
    free(ctx->listeners);
    free(ctx->connections);
    free(ctx->sessions);
    memset(ctx, 0, sizeof *ctx);
}

/* Takes a new object id and announces the name with the master channel, so that channel must exist
   already. The registry call fills in serverId, and its result is returned unchanged. The low 16
   bits of the object id later become part of each client's detach pulse value. */
int DSIServerRegister(DSIServerContext* ctx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    DSI_PUBLISH(ctx->objectId, DSICreateId());
    int rc;
    DSI_SB_CALL(rc, h,
                SBRegisterInterface(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, ctx->channel.master,
                                    &ctx->serverId));
    return rc;
}

/* Repeats the registration after the registry came back, keeping objectId, the channel, the
   connections and the listeners. Only the server's party changes. Connected clients are not
   contacted here; their detach notifications are set again when they send
   DSI_REQUEST_REGISTRY_CLIENT. */
void DSIServerRegisterAgain(DSIServerContext* ctx)
{
    if (!ctx)
        return;
    /* the old registry's detach notifications went with it */
    for (int i = 0; i < connectionCount(ctx); ++i)
        ctx->connections->entries[i].notificationId = 0;
    /* clients connected before the restart still address it by the old party */
    if (DSIPartyIsSet(ctx->serverId))
        DSIBookParty(ctx, ctx->serverId, 0);
    ctx->serverId = kNoParty;
    int rc;
    DSI_SB_CALL(rc, h,
                SBRegisterInterface(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, ctx->channel.master,
                                    &ctx->serverId));
    /* On failure the server goes on without a party. Existing connections still work, because
       sendTo uses the server id stored with each connection and not this one. */
    if (rc != 0)
    {
        ctx->serverId = kNoParty;
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: registering \"%s\" again failed", ctx->name);
    }
}

/* Ends the links to clients before the name is given up. serverId is reset after the registry
   call, so a second call does not unregister again. The session list is left alone;
   DSIServerClearActiveSessions or DSIServerFree releases it. */
int DSIServerUnregister(DSIServerContext* ctx)
{
    if (!ctx)
        return 0;
    DSIBookDrop(ctx);
    dropAllConnections(ctx);
    if (DSIPartyIsSet(ctx->serverId))
    {
        DSI_SB_ONCE(h, SBUnregisterInterface(h, &ctx->serverId));
        ctx->serverId = kNoParty;
    }
    free(ctx->listeners);
    ctx->listeners = NULL;
    DSI_PUBLISH(ctx->objectId, 0u);
    return 0;
}

/* ---- connect and detach ---- */

/* The next free id of the server's 16-bit connection id space (1..65535),
 * so that the id always fits the client-detach pulse. */
static uint32_t nextConnectionId(DSIServerContext* ctx)
{
    /* The search starts behind the id given out last and not at 1, so the id of a client that has
       just gone is not reused at once and a late detach pulse is unlikely to hit a new connection. */
    uint32_t id = (uint32_t)ctx->lastConnectionId;
    for (int tries = 0; tries < 65535; ++tries)
    {
        /* Steps through 1 to 65535 and never yields 0: 7 becomes 8, and 65535 becomes 65535 %
           65535 + 1 = 1. */
        id = id % 65535u + 1u;
        int used = 0;
        for (int i = 0; i < connectionCount(ctx) && !used; ++i)
            used = ctx->connections->entries[i].connectionId == id;
        if (!used)
            break;
    }
    ctx->lastConnectionId = (int)id;
    return id;
}

/* Answers a connect request with this side's own two channel ids and pid, so that the peer can
   attach back to them. */
void DSIReplyConnectInfo(int receiveId, const DSIChannel* own, uint32_t peerNd)
{
    DSIConnectRequestInfo reply;
    reply.masterChid = (uint32_t)own->master;
    reply.subChid = (uint32_t)own->sub;
    reply.pid = (uint32_t)getpid();
    /* A node descriptor is relative to the node that uses it, so the local node has to be
       expressed as the peer sees it. If that cannot be worked out, 0 is sent, which means the
       peer's own node. */
    const int nd = plat_netmgr_remote_nd((int)peerNd, (int)PLAT_ND_LOCAL_NODE);
    reply.nd = nd < 0 ? 0 : (uint32_t)nd;
    plat_msg_reply(receiveId, 0, &reply, sizeof reply);
}

/* Handles the request without a DSIConnection: no lock is taken and the entry goes straight into
   ctx. DSIServerRun uses it this way from its own loop thread. */
void DSIServerHandleConnectRequest(DSIServerContext* ctx, int receiveId, DSIStream* stream)
{
    DSIServerHandleConnectRequestEx(NULL, ctx, receiveId, stream);
}

/* Checks the sender, attaches to its channels, arms the detach notification and stores the
   connection, in that order, and replies last. The sender stays blocked until it is answered, so
   each path past the argument check gives exactly one reply or error. Whatever was set up before a
   failure is undone before the error goes out. */
void DSIServerHandleConnectRequestEx(DSIConnection* connection, DSIServerContext* ctx, int receiveId, DSIStream* stream)
{
    if (!ctx || !stream)
    {
        if (receiveId > 0)
            plat_msg_error(receiveId, EINVAL);
        return;
    }
    const DSIMessageHeader* h = &stream->header;
    DSI_LOG(3, DSI_LOG_MSG, "DSIServer: HandleConnectRequest %s c:<%d.%d> s:<%d.%d>", ctx->name, (int)h->clientId.high,
            (int)h->clientId.low, (int)h->serverId.high, (int)h->serverId.low);
    DSIConnectRequestInfo info;
    if (DSIRead(stream, &info, sizeof info, 4) != (int)sizeof info)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: DSIRead of ConnectRequestInfo failed");
        plat_msg_error(receiveId, EIO);
        return;
    }
    /* the channels to connect back to must be the sender's own */
    struct plat_msg_info sender;
    if (plat_msg_info(receiveId, &sender) != 0 || (pid_t)info.pid != sender.pid || info.nd != sender.nd)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: %s: connect request for channels of pid %d from pid %d refused", ctx->name,
                (int)info.pid, (int)sender.pid);
        plat_msg_error(receiveId, EPERM);
        return;
    }
    DSIClientConnection entry;
    /* The clean-up below and dropConnection test notificationId for 0, so it has to start as 0 in
       case the registry call does not set it. */
    memset(&entry, 0, sizeof entry);
    if (DSIChannelAttach(&entry.channel, (int)info.nd, (int)info.pid, (int)info.masterChid, (int)info.subChid) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: Error connecting to Client Channel. nd:%d, pid%d, mchid:%d, schid:%d",
                (int)info.nd, (int)info.pid, (int)info.masterChid, (int)info.subChid);
        plat_msg_error(receiveId, ENOENT);
        return;
    }
    /* The choice of an id reads the connection list and updates lastConnectionId, so with a shared
       DSIConnection it is done under the servers' lock. Without one there is nothing to lock. */
    if (connection)
        DSIConnectionLockServers(connection);
    entry.connectionId = nextConnectionId(ctx);
    if (connection)
        DSIConnectionUnlockServers(connection);
    /* DSIServerSenderIsClient compares this pid with the sender of each later data request. */
    entry.pid = info.pid;
    entry.clientId = h->clientId;
    /* Keeps the party under which this client knows the server. sendTo addresses it by this id
       even after the server has registered again under another one. */
    entry.serverId = h->serverId;
    /* Packs two 16-bit numbers into the pulse value: object id 0x12345 and connection id 5 give
       0x2345 | 0x50000 = 0x52345. The receiver gets the connection id back with value >> 16. */
    const uint32_t value = (ctx->objectId & 0xFFFFu) | (entry.connectionId << 16);
    int set;
    DSI_SB_CALL(set, h,
                SBSetClientDetachNotification(h, &entry.clientId, ctx->channel.master, DSI_PULSE_CLIENT_DETACHED, value,
                                              &entry.notificationId));
    (void)set;
    int added;
    if (connection)
        added = DSIConnectionAddClientConnection(connection, ctx, &entry);
    else
        added = DSIServerAddClientConnection(ctx, &entry);
    if (added != 0)
    {
        /* the client must not believe in a link that is not kept */
        if (entry.notificationId)
            DSI_SB_ONCE(h, SBClearNotification(h, entry.notificationId));
        DSIChannelDetach(&entry.channel);
        plat_msg_error(receiveId, ENOMEM);
        return;
    }
    /* The reply releases the client, which may send requests at once. The connection therefore has
       to be stored by now, or DSIServerSenderIsClient would refuse them. */
    DSIReplyConnectInfo(receiveId, &ctx->channel, info.nd);
}

/* A client connected before a registry restart names its party at the new
 * registry: the detach notification is set again on that one. */
static void rearmClientDetach(DSIServerContext* ctx, SPartyID client, SPartyID atRegistry)
{
    if (!DSIPartyIsSet(atRegistry))
        return;
    for (int i = 0; i < connectionCount(ctx); ++i)
    {
        DSIClientConnection* c = &ctx->connections->entries[i];
        if (!DSIPartyEqual(c->clientId, client))
            continue;
        DSI_LOG(3, DSI_LOG_MSG, "DSIServer: %s c:<%d.%d> is <%d.%d> at the registry now", ctx->name, (int)client.high,
                (int)client.low, (int)atRegistry.high, (int)atRegistry.low);
        /* one notification a connection: a second re-arm replaces the first */
        if (c->notificationId)
            DSI_SB_ONCE(h, SBClearNotification(h, c->notificationId));
        /* Set to 0 before the new call, so that a failed call does not leave the id of a cleared
           notification behind. */
        c->notificationId = 0;
        const uint32_t value = (ctx->objectId & 0xFFFFu) | (c->connectionId << 16);
        int set;
        DSI_SB_CALL(set, h,
                    SBSetClientDetachNotification(h, &atRegistry, ctx->channel.master, DSI_PULSE_CLIENT_DETACHED, value,
                                                  &c->notificationId));
        (void)set;
    }
}

/* Takes the connection id from the upper half of the pulse value and drops that client with its
   listeners. An id that is no longer in the list is ignored. The loop ends at the drop because the
   entries behind it have moved. */
void DSIServerHandleClientDetach(DSIServerContext* ctx, int connectionId)
{
    if (!ctx)
        return;
    for (int i = 0; i < connectionCount(ctx); ++i)
    {
        DSIClientConnection* c = &ctx->connections->entries[i];
        if (c->connectionId == (uint32_t)connectionId)
        {
            c->notificationId = 0; /* it has fired */
            dropConnection(ctx, i);
            return;
        }
    }
}

/* ---- listeners and requests ---- */

static int hasListener(const DSIServerContext* ctx, SPartyID client, uint32_t updateId, int matchRequest,
                       uint32_t requestId)
{
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        const DSIListener* l = &ctx->listeners->entries[i];
        if (DSIPartyEqual(l->clientId, client) && l->updateId == updateId &&
            (!matchRequest || l->requestId == requestId))
            return 1;
    }
    return 0;
}

/* Expects the stream at the start of the body, where the event info lies, and leaves it at the
   request's arguments for the callback. A body too short for the event info is ignored. The client
   id comes from the header, so DSIServerSenderIsClient has to be asked first. */
void DSIServerHandleDataRequest(DSIServerContext* ctx, DSIStream* stream)
{
    if (!ctx || !stream)
        return;
    DSIEventInfo ei;
    if (DSIRead(stream, &ei, sizeof ei, 4) != (int)sizeof ei)
        return;
    const SPartyID client = stream->header.clientId;
    switch (ei.type)
    {
    case DSI_REQUEST:
        if (ctx->responseId)
        {
            const int responseId = ctx->responseId(ctx, ei.updateId, 0);
            if (responseId != -1)
            {
                /* The listener is entered before the callback runs, so a response sent from within
                   the callback already finds its receiver. Session -1 together with a request id
                   other than 0 makes it good for one response: DSIServerSendResponse removes it
                   afterwards. */
                DSIListener l = {client, (uint32_t)responseId, ei.requestId, -1, 1};
                appendListener(ctx, &l);
            }
            ctx->currentResponseId = responseId;
        }
        if (ctx->request)
        {
            /* The three current fields describe the open request and hold only while the callback
               runs. DSIServerUnblockRequest uses them to find the listener, so a callback that
               wants to answer later must call it before it returns. */
            ctx->currentClientId = client;
            ctx->currentRequestId = ei.requestId;
            ctx->request(ctx, stream, ei.updateId);
            ctx->currentResponseId = -1;
            ctx->currentClientId = kNoParty;
            ctx->currentRequestId = 0;
        }
        else
        {
            ctx->currentResponseId = -1;
            DSI_LOG(1, DSI_LOG_ERR, "DSIServer: HandleDataRequest: Missing Callback for Request");
        }
        break;
    case DSI_REQUEST_NOTIFY:
    case DSI_REQUEST_REGISTER_NOTIFY:
    {
        const int reg = ei.type == DSI_REQUEST_REGISTER_NOTIFY;
        /* Keeps repeated requests from adding duplicates, which would deliver each update twice. A
           plain notify matches on client and update id alone; a register notify also compares the
           request id, so one client can hold several entries for the same update id. */
        if (!hasListener(ctx, client, ei.updateId, reg, ei.requestId))
        {
            /* A plain notify is stored with request id 0 and session -1, so responses do not use
               it up. A register notify belongs to a session and gets responses only while that
               session is active. */
            DSIListener l = {client, ei.updateId, reg ? ei.requestId : 0,
                             reg ? DSIServerFindSessionId(ctx, (int)ei.requestId, client) : -1, 1};
            appendListener(ctx, &l);
            DSI_LOG(2, DSI_LOG_MSG, "DSIServer: Add notification, server:\"%s\": <%d.%d> %X", ctx->name,
                    (int)client.high, (int)client.low, ei.updateId);
        }
        /* Sends the attribute's present value at once, even when the listener existed already. The
           notification goes to all listeners of the id, not just to this client. */
        if (ei.updateId >= DSI_ATTRIBUTE_ID_FIRST)
            DSIServerSendNotification(ctx, ei.updateId);
        break;
    }
    case DSI_REQUEST_STOP_NOTIFY:
        DSIServerClearNotification(ctx, ei.updateId, client);
        break;
    case DSI_REQUEST_STOP_ALL_NOTIFY:
        DSIServerClearAllNotifications(ctx, client);
        break;
    case DSI_REQUEST_REGISTRY_CLIENT:
    {
        SPartyID atRegistry = kNoParty;
        /* The low half comes first in the body and the high half second. Unless both can be read,
           the old notification stays as it is. */
        if (DSIRead(stream, &atRegistry.low, 4, 4) == 4 && DSIRead(stream, &atRegistry.high, 4, 4) == 4)
            rearmClientDetach(ctx, client, atRegistry);
        break;
    }
    default:
        DSILogMessage(DSI_LOG_WRN, 1, "DSIServer: unimplemented request type=%d\n", (int)ei.type);
        break;
    }
}

static int sendTo(DSIServerContext* ctx, DSIStream* stream, const DSIClientConnection* c, uint32_t result,
                  uint32_t updateId, uint32_t requestId)
{
    DSIEventInfo ei = {0, result, updateId, requestId};
    (void)ctx;
    /* the party the client connected to: a server registered again after a
     * registry restart has a new one that clients connected before do not know */
    return DSISend(stream, &c->channel, DSI_CMD_DATA_RESPONSE, 0, c->clientId.low, c->clientId.high, c->serverId.low,
                   c->serverId.high, &ei);
}

/* Sends the body in stream to each valid listener of updateId, whichever client it belongs to.
   Listeners parked by DSIServerUnblockRequest are not valid and are passed over, as are those
   whose session is not active. */
void DSIServerSendResponse(DSIServerContext* ctx, int result, unsigned updateId, DSIStream* stream)
{
    if (!ctx || !stream)
        return;
    DSI_LOG(2, DSI_LOG_MSG, "DSIServer: SendResponse \"%s\": result=%d, id=0x%08X", ctx->name, result, updateId);
    /* Counts down so that removing the current entry does not skip another. The index is checked
       again each time because the list may have become shorter than i. */
    for (int i = listenerCount(ctx) - 1; i >= 0; --i)
    {
        if (i >= listenerCount(ctx))
            continue;
        /* A copy, not a pointer, so the values used after the send do not depend on the array
           staying where it is. */
        const DSIListener l = ctx->listeners->entries[i];
        if (!l.valid || l.updateId != updateId || (l.session != -1 && !DSIServerIsSessionActive(ctx, l.session)))
            continue;
        const DSIClientConnection* c = findConnection(ctx, l.clientId);
        if (c)
            sendTo(ctx, stream, c, (uint32_t)result, updateId, l.requestId);
        else
            DSI_LOG(1, DSI_LOG_ERR, "DSIServer: SendResponse: Unknown Connection");
        /* A one-time listener is used up even when its connection was not found. Entries with
           request id 0 or with a session stay for the next response. */
        if (l.requestId != 0 && l.session == -1)
            removeListener(ctx, i);
    }
}

/* Has the attribute written once and sends that same body to each connected listener. This works
   because each send only overwrites the event info at the front of the body. Without an
   attributeWriter nothing is sent. */
void DSIServerSendNotification(DSIServerContext* ctx, unsigned updateId)
{
    if (!ctx || !ctx->attributeWriter)
        return;
    DSIStream stream;
    DSIOpen(&stream);
    int written = 0;
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        const DSIListener l = ctx->listeners->entries[i];
        if (!l.valid || l.updateId != updateId)
            continue;
        const DSIClientConnection* c = findConnection(ctx, l.clientId);
        if (!c)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSIServer: Unknown Connection <%d.%d> -> <%d.%d>", (int)l.clientId.high,
                    (int)l.clientId.low, (int)ctx->serverId.high, (int)ctx->serverId.low);
            continue;
        }
        /* The writer is called only when the first reachable listener turns up, so an attribute
           nobody listens to costs no serialising. If it reports an unknown id the loop ends, as
           the body would be no better for the next listener. */
        if (!written)
        {
            if (!ctx->attributeWriter(ctx, &stream, updateId, 0, -1, -1))
            {
                DSI_LOG(1, DSI_LOG_ERR, "DSIServer: SendNotification: \"%s\": Invalid Attribute Id 0x%08X", ctx->name,
                        updateId);
                break;
            }
            written = 1;
        }
        /* Carries the id of the request being handled, or 0 when the notification is sent outside
           a request. */
        sendTo(ctx, &stream, c, DSI_RESULT_DATA_OK, updateId, ctx->currentRequestId);
    }
    DSIClose(&stream);
}

/* Removes the first match only. A client that registered the same update id under several request
   ids keeps the others. */
void DSIServerClearNotification(DSIServerContext* ctx, unsigned updateId, SPartyID client)
{
    if (!ctx)
        return;
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        const DSIListener* l = &ctx->listeners->entries[i];
        if (DSIPartyEqual(l->clientId, client) && l->updateId == updateId)
        {
            removeListener(ctx, i);
            DSI_LOG(2, DSI_LOG_MSG, "DSIServer: removed notification, server:\"%s\": <%d.%d> %X", ctx->name,
                    (int)client.high, (int)client.low, updateId);
            return;
        }
    }
}

void DSIServerClearAllNotifications(DSIServerContext* ctx, SPartyID client)
{
    if (!ctx)
        return;
    const int n = removeListenersOf(ctx, client, 0);
    DSI_LOG(2, DSI_LOG_MSG, "DSIServer: removed %d notifications, server:\"%s\": <%d.%d>", n, ctx->name,
            (int)client.high, (int)client.low);
}

/* Parks the open request so that it can be answered after the callback has returned. The listener
   becomes invalid, and its session field holds the ticket: with ticket 41 it goes from valid 1,
   session -1 to valid 0, session 41. Returns -1 if no request is open or its listener is gone. */
int DSIServerUnblockRequest(DSIServerContext* ctx)
{
    if (!ctx || ctx->currentResponseId == -1)
        return -1;
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        DSIListener* l = &ctx->listeners->entries[i];
        if (l->valid && l->updateId == (uint32_t)ctx->currentResponseId &&
            DSIPartyEqual(l->clientId, ctx->currentClientId) && l->requestId == ctx->currentRequestId &&
            l->session == -1)
        {
            const int ticket = (int)DSICreateId();
            l->valid = 0;
            l->session = ticket;
            /* The request no longer counts as open, so a second call within the same callback
               returns -1. */
            ctx->currentResponseId = -1;
            ctx->currentClientId = kNoParty;
            ctx->currentRequestId = 0;
            return ticket;
        }
    }
    return -1;
}

/* Undoes the parking for the given ticket: the listener is valid again with session -1, and its
   request is the current one. DSIServerSendResponse has to follow, which then sends to it and
   removes it. An unknown ticket changes nothing. */
void DSIServerPrepareResponse(DSIServerContext* ctx, int ticket)
{
    if (!ctx)
        return;
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        DSIListener* l = &ctx->listeners->entries[i];
        if (!l->valid && l->session == ticket)
        {
            l->valid = 1;
            l->session = -1;
            ctx->currentResponseId = (int)l->updateId;
            ctx->currentClientId = l->clientId;
            ctx->currentRequestId = l->requestId;
            return;
        }
    }
}

/* Registrations of one client under the same request id share a session: the id is taken from an
   existing listener, and only if there is none is a new one made. The new id is not stored here;
   the caller puts it into its listener. */
int DSIServerFindSessionId(DSIServerContext* ctx, int requestId, SPartyID client)
{
    if (!ctx || requestId < 0)
        return -1;
    for (int i = 0; i < listenerCount(ctx); ++i)
    {
        const DSIListener* l = &ctx->listeners->entries[i];
        if (DSIPartyEqual(l->clientId, client) && l->requestId == (uint32_t)requestId && l->session != -1)
            return l->session;
    }
    return (int)DSICreateId();
}

int DSIServerIsSessionActive(DSIServerContext* ctx, int session)
{
    if (!ctx || !ctx->sessions)
        return 0;
    for (int i = 0; i < ctx->sessions->count; ++i)
        if (ctx->sessions->entries[i] == session)
            return 1;
    return 0;
}

/* Adds the session once; a repeated call leaves the list as it is. If memory runs out the session
   stays inactive, and its listeners get no responses. */
void DSIServerAddActiveSession(DSIServerContext* ctx, int session)
{
    if (!ctx || DSIServerIsSessionActive(ctx, session))
        return;
    const int n = ctx->sessions ? ctx->sessions->count : 0;
    DSISessionArray* a = (DSISessionArray*)realloc(ctx->sessions, sizeof(DSISessionArray) + (size_t)n * sizeof(int));
    if (!a)
        return;
    a->count = n + 1;
    a->entries[n] = session;
    ctx->sessions = a;
}

void DSIServerClearActiveSessions(DSIServerContext* ctx)
{
    if (!ctx)
        return;
    free(ctx->sessions);
    ctx->sessions = NULL;
}

int DSIServerRegisterCurrentSession(DSIServerContext* ctx)
{
    return ctx ? ctx->session : -1;
}

/* A stop event only clears the running flag, so DSIServerRun finishes the current message before
   it leaves its loop. Other events go to the internalEvent callback and are dropped if none is
   set. */
void DSIServerHandleInternalEvent(DSIServerContext* ctx, const DSIInternalEvent* event)
{
    if (!ctx || !event)
        return;
    if (event->code == DSI_EVENT_STOP)
    {
        ctx->running = 0;
        ctx->exitCode = event->value1;
    }
    else if (ctx->internalEvent)
        ctx->internalEvent(ctx, event->value1, event->value2);
}

/* Posts the stop to the server's own channel instead of clearing running directly, because the
   loop may be blocked in a receive and would not notice the flag. The call does not wait for the
   server to end. */
int DSIServerStop(DSIServerContext* ctx, int exitCode)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    return DSIPostInternalEvent(DSI_PUBLISHED(ctx->channel.master), DSI_PUBLISHED(ctx->objectId), DSI_EVENT_STOP,
                                exitCode, 0);
}

/* Creates the channel, registers and serves messages until a stop event arrives, then takes
   everything down and returns the exit code. The channel comes first because registration hands
   its id to the registry. If registration fails, the channel is destroyed and the registry's
   result is returned. */
int DSIServerRun(DSIServerContext* ctx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    DSIInit();
    if (DSIChannelCreate(&ctx->channel) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: Error creating channel for server \"%s\"", ctx->name);
        return -1;
    }
    const int reg = DSIServerRegister(ctx);
    if (reg != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServer: Error registering interface \"%s\"", ctx->name);
        DSIChannelDestroy(&ctx->channel);
        return reg;
    }
    DSI_LOG(3, DSI_LOG_MSG, "DSIServer: New Server <%d.%d> \"%s\" id=%d", (int)ctx->serverId.high,
            (int)ctx->serverId.low, ctx->name, (int)ctx->objectId);
    ctx->running = 1;
    const int watch = DSIWatchRegistry(ctx->channel.master);
    DSIStream stream;
    DSIOpen(&stream);
    DSILoopEnter(&ctx->channel, DSI_CMD_DATA_REQUEST);
    while (ctx->running)
    {
        struct plat_msg_info mi;
        const int rcvid = DSIReceive(&stream, &ctx->channel, &mi);
        if (rcvid == -1)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSIServer: MsgReceive failed (%s): errno = %d", ctx->name, errno);
            continue;
        }
        /* A receive id of 0 means a pulse, which has no blocked sender and gets no reply. What its
           value means depends on the code: packed ids for a detach, a pointer for an internal
           event. */
        if (rcvid == 0)
        {
            const struct plat_pulse* pulse = DSIStreamPulse(&stream);
            const uint32_t value = (uint32_t)(uintptr_t)pulse->value.sival_ptr;
            if (pulse->code == DSI_PULSE_CLIENT_DETACHED)
                DSIServerHandleClientDetach(ctx, (int)(value >> 16));
            else if (pulse->code == DSI_PULSE_REGISTRY_BACK)
            {
                /* The link to the registry has to be renewed before the server can register over
                   it. */
                DSISBReopenIfGone();
                DSIServerRegisterAgain(ctx);
            }
            else if (pulse->code == DSI_PULSE_INTERNAL_EVENT)
            {
                DSIInternalEvent* event = (DSIInternalEvent*)pulse->value.sival_ptr;
                DSIServerHandleInternalEvent(ctx, event);
                /* The pulse carried a pointer to a heap copy of the event, and this loop is the
                   one to free it. */
                free(event);
            }
            continue;
        }
        switch (stream.header.command)
        {
        case DSI_CMD_CONNECT_REQUEST:
            DSIServerHandleConnectRequest(ctx, rcvid, &stream);
            break;
        case DSI_CMD_INTERNAL_EVENT:
        {
            DSIInternalEvent event;
            if (DSIRead(&stream, &event, sizeof event, 4) == (int)sizeof event)
                DSIServerHandleInternalEvent(ctx, &event);
            /* Replies even when the event could not be read, since the poster stays blocked until
               then. */
            plat_msg_reply(rcvid, 0, NULL, 0);
            break;
        }
        case DSI_CMD_DATA_REQUEST:
            DSI_LOG(3, DSI_LOG_MSG, "DSIServer: DataRequest");
            if (!DSIServerSenderIsClient(ctx, &stream, (int)mi.pid))
            {
                /* one that came while this loop sent was answered already */
                if (rcvid != DSI_RCVID_ANSWERED)
                    plat_msg_error(rcvid, EPERM);
                break;
            }
            /* The client is released before the request is handled. If it were still blocked in
               its send while the callback sends a response back, both sides could wait for each
               other. */
            DSIAnswer(rcvid);
            DSIServerHandleDataRequest(ctx, &stream);
            break;
        default:
            DSI_LOG(1, DSI_LOG_ERR, "DSIServer: Reveived Unknown Message: %d", (int)stream.header.command);
            plat_msg_error(rcvid, ENOSYS);
            break;
        }
    }
    DSI_LOG(1, DSI_LOG_MSG, "DSIServer: shutdown \"%s\" (ExitCode=%d)", ctx->name, ctx->exitCode);
    DSILoopLeave();
    if (watch > 0)
        SBUnwatchRegistry(watch);
    DSIClose(&stream);
    /* Clients are dropped before the channel goes, so DSIServerUnregister finds no connections
       left and only has to give up the name and the listeners. The exit callback runs last, when
       the server can no longer be reached. */
    dropAllConnections(ctx);
    DSIChannelDestroy(&ctx->channel);
    DSIServerUnregister(ctx);
    if (ctx->exit)
        ctx->exit(ctx);
    return ctx->exitCode;
}
