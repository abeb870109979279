/* Client records: waiting for the server, connecting, requests and responses. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const SPartyID kNoParty = {0, 0};

int DSIClientInit(DSIClientContext* ctx, const char* interfaceName, const char* roleName, int major, int minor)
{
    if (!ctx || !interfaceName || !roleName)
        return 0;
    memset(ctx, 0, sizeof *ctx);
    snprintf(ctx->name, sizeof ctx->name, "%s.%s", roleName, interfaceName);
    ctx->major = major;
    ctx->minor = minor;
    ctx->channel.master = ctx->channel.sub = -1;
    ctx->serverChannel.master = ctx->serverChannel.sub = -1;
    return 0;
}

void DSIClientFree(DSIClientContext* ctx)
{
    if (ctx)
        memset(ctx, 0, sizeof *ctx);
}

int DSIClientRegister(DSIClientContext* ctx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    DSI_LOG(2, DSI_LOG_MSG, "DSIClient: Register \"%s\"", ctx->name);
    DSI_PUBLISH(ctx->objectId, DSICreateId());
    int rc;
    DSI_SB_CALL(rc, h,
                SBSetServerAvailableNotification(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor,
                                                 ctx->channel.master, DSI_PULSE_SERVER_AVAILABLE, ctx->objectId,
                                                 &ctx->notificationId));
    return rc;
}

/* The party to detach at the registry: the client's own unless it was
 * re-armed at a restarted registry (which knows it by the party of its new
 * attach, or not at all while its server has not registered again). */
static SPartyID takeRegistryParty(const DSIClientContext* ctx)
{
    SPartyID party = ctx->clientId;
    DSIBookTake(ctx, &party);
    return party;
}

static int sendEmpty(DSIClientContext* ctx, DSIStream* stream, uint32_t type, uint32_t updateId, uint32_t requestId);

static void setAvailableNotification(DSIClientContext* ctx)
{
    int rc;
    DSI_SB_CALL(rc, h,
                SBSetServerAvailableNotification(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor,
                                                 ctx->channel.master, DSI_PULSE_SERVER_AVAILABLE, ctx->objectId,
                                                 &ctx->notificationId));
    (void)rc;
}

void DSIClientRearm(DSIClientContext* ctx)
{
    if (!ctx)
        return;
    ctx->notificationId = 0; /* the old registry's, gone with it */
    if (!DSIPartyIsSet(ctx->serverId))
    {
        setAvailableNotification(ctx);
        return;
    }
    DSIBookParty(ctx, kNoParty, 1);
    SConnectionInfo info;
    memset(&info, 0, sizeof info);
    int attached;
    DSI_SB_CALL(attached, h, SBAttachInterface(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, &info));
    if (attached != 0)
    {
        /* not registered again yet: its registration tells */
        setAvailableNotification(ctx);
        return;
    }
    struct plat_server_info si;
    if (plat_connect_server_info(0, ctx->serverChannel.master, &si) >= 0 && si.pid != info.pid)
    {
        /* another server has the name: ours ended while the registry was away */
        DSI_SB_ONCE(h, SBDetachInterface(h, &info.clientId));
        DSIClientHandleServerDisconnect(ctx);
        return;
    }
    DSIBookParty(ctx, info.clientId, 1);
    int set;
    DSI_SB_CALL(set, h,
                SBSetServerDisconnectNotification(h, &info.serverId, ctx->channel.master, DSI_PULSE_SERVER_DISCONNECT,
                                                  ctx->objectId, &ctx->notificationId));
    (void)set;
    /* the server knows this client by the old registry's party: it is told
     * the new one, so that it hears of this client's end again */
    DSIStream s;
    DSIOpen(&s);
    DSIWrite(&s, &info.clientId.low, 4, 4);
    DSIWrite(&s, &info.clientId.high, 4, 4);
    if (sendEmpty(ctx, &s, DSI_REQUEST_REGISTRY_CLIENT, 0xFFFFFFFFu, 0) != 0)
        DSI_LOG(1, DSI_LOG_ERR, "DSIClient: \"%s\": the server was not told the new party", ctx->name);
    DSIClose(&s);
}

int DSIClientUnregister(DSIClientContext* ctx)
{
    if (!ctx)
        return 0;
    DSI_LOG(2, DSI_LOG_MSG, "DSIClient: Unregister \"%s\"", ctx->name);
    if (DSIPartyIsSet(ctx->serverId))
    {
        if (ctx->disconnected)
            ctx->disconnected(ctx);
        ctx->serverId = kNoParty;
    }
    if (ctx->notificationId)
    {
        DSI_SB_ONCE(h, SBClearNotification(h, ctx->notificationId));
        ctx->notificationId = 0;
    }
    const SPartyID atRegistry = takeRegistryParty(ctx);
    if (DSIPartyIsSet(ctx->clientId))
    {
        if (DSIPartyIsSet(atRegistry))
            DSI_SB_ONCE(h, SBDetachInterface(h, &atRegistry));
        ctx->clientId = kNoParty;
    }
    DSI_PUBLISH(ctx->objectId, 0u);
    return 0;
}

void DSIClientHandleServerAttachFailed(DSIClientContext* ctx)
{
    if (!ctx)
        return;
    DSI_LOG(3, DSI_LOG_MSG, "DSIClient: DSIClientHandleServerAttachFailed \"%s\"", ctx->name);
    DSIClientUnregister(ctx);
    DSIClientRegister(ctx);
}

void DSIClientHandleServerDisconnect(DSIClientContext* ctx)
{
    if (!ctx)
        return;
    DSI_LOG(3, DSI_LOG_MSG, "DSIClient: HandleServerDisconnect \"%s\"", ctx->name);
    /* the notification has fired: nothing to clear at the registry */
    ctx->notificationId = 0;
    DSIClientUnregister(ctx);
    DSIChannelDetach(&ctx->serverChannel);
    DSIClientRegister(ctx);
}

/* Sends the connect request on coid and attaches to the server's channels. */
static int sendConnectRequest(DSIClientContext* ctx, int coid, uint32_t serverNd)
{
    struct
    {
        DSIMessageHeader header;
        DSIConnectRequestInfo info;
    } msg;
    memset(&msg, 0, sizeof msg);
    msg.header.kind = 0x200;
    msg.header.majorVersion = DSI_PROTOCOL_MAJOR;
    msg.header.minorVersion = DSI_PROTOCOL_MINOR;
    msg.header.serverId = ctx->serverId;
    msg.header.clientId = ctx->clientId;
    msg.header.command = DSI_CMD_CONNECT_REQUEST;
    msg.header.length = sizeof(DSIConnectRequestInfo);
    msg.info.masterChid = (uint32_t)ctx->channel.master;
    msg.info.subChid = (uint32_t)ctx->channel.sub;
    msg.info.pid = (uint32_t)getpid();
    const int ownNd = plat_netmgr_remote_nd((int)serverNd, (int)PLAT_ND_LOCAL_NODE);
    msg.info.nd = ownNd < 0 ? 0 : (uint32_t)ownNd;
    DSIConnectRequestInfo reply;
    memset(&reply, 0, sizeof reply);
    long rc;
    do
        rc = plat_msg_send(coid, &msg, sizeof msg, &reply, sizeof reply);
    while (rc == -1 && errno == EINTR);
    if (rc == -1)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClient: Error sending ConnectRequest");
        return -1;
    }
    return DSIChannelAttach(&ctx->serverChannel, (int)serverNd, (int)reply.pid, (int)reply.masterChid,
                            (int)reply.subChid);
}

void DSIClientHandleServerAvailable(DSIClientContext* ctx)
{
    if (!ctx)
        return;
    DSI_LOG(3, DSI_LOG_MSG, "DSIClient: HandleServerAvailable \"%s\"", ctx->name);
    ctx->notificationId = 0; /* it has fired */
    SConnectionInfo info;
    memset(&info, 0, sizeof info);
    int attached;
    DSI_SB_CALL(attached, h, SBAttachInterface(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, &info));
    if (attached != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClient: Error attaching to interface \"%s\"", ctx->name);
        DSIClientHandleServerAttachFailed(ctx);
        return;
    }
    const int coid = plat_connect_attach(info.nd, info.pid, info.chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClient: Error attaching to interface \"%s\": Invalid Channel (%d, %d, %d)",
                ctx->name, (int)info.nd, (int)info.pid, (int)info.chid);
        DSI_SB_ONCE(h, SBDetachInterface(h, &info.clientId));
        return;
    }
    ctx->clientId = info.clientId;
    ctx->serverId = info.serverId;
    if (sendConnectRequest(ctx, coid, info.nd) == 0)
    {
        int set;
        DSI_SB_CALL(set, h,
                    SBSetServerDisconnectNotification(h, &ctx->serverId, ctx->channel.master,
                                                      DSI_PULSE_SERVER_DISCONNECT, ctx->objectId,
                                                      &ctx->notificationId));
        (void)set;
        if (ctx->connected)
            ctx->connected(ctx);
    }
    else
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClient: Error sending ConnectRequest to interface \"%s\"", ctx->name);
        /* never report a link that does not exist: wait for the server anew */
        ctx->serverId = kNoParty;
        plat_connect_detach(coid);
        DSIClientHandleServerAttachFailed(ctx);
        return;
    }
    plat_connect_detach(coid);
}

int DSIClientAttach(DSIClientContext* ctx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    /* The available pulse goes to a temporary channel that this call waits on. */
    DSIChannel temp;
    temp.master = plat_channel_create(0);
    temp.sub = -1;
    if (temp.master < 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClientConnect: Errorcreating channel");
        return -1;
    }
    DSI_PUBLISH(ctx->objectId, DSICreateId());
    uint32_t id = 0;
    int rc;
    DSI_SB_CALL(rc, h,
                SBSetServerAvailableNotification(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, temp.master,
                                                 DSI_PULSE_SERVER_AVAILABLE, ctx->objectId, &id));
    if (rc != 0)
    {
        plat_channel_destroy(temp.master);
        return -1;
    }
    for (;;)
    {
        struct plat_pulse pulse;
        struct plat_msg_info mi;
        const int r = plat_msg_receive(temp.master, &pulse, sizeof pulse, &mi);
        if (r == 0 && pulse.code == DSI_PULSE_SERVER_AVAILABLE &&
            (uint32_t)(uintptr_t)pulse.value.sival_ptr == ctx->objectId)
            break;
        if (r > 0)
            plat_msg_error(r, ENOSYS);
        if (r == -1 && errno != EINTR)
        {
            DSI_SB_ONCE(h, SBClearNotification(h, id));
            plat_channel_destroy(temp.master);
            return -1;
        }
    }
    plat_channel_destroy(temp.master);

    SConnectionInfo info;
    memset(&info, 0, sizeof info);
    int attached;
    DSI_SB_CALL(attached, h, SBAttachInterface(h, ctx->name, (uint16_t)ctx->major, (uint16_t)ctx->minor, &info));
    if (attached != 0)
        return -1;
    const int coid = plat_connect_attach(info.nd, info.pid, info.chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
    {
        DSI_SB_ONCE(h, SBDetachInterface(h, &info.clientId));
        return -1;
    }
    ctx->clientId = info.clientId;
    ctx->serverId = info.serverId;
    if (DSIChannelCreate(&ctx->channel) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIClientConnect: Error creating channels!");
        plat_connect_detach(coid);
        DSIClientUnregister(ctx);
        return -1;
    }
    rc = sendConnectRequest(ctx, coid, info.nd);
    plat_connect_detach(coid);
    if (rc != 0)
    {
        DSIClientUnregister(ctx);
        DSIChannelDestroy(&ctx->channel);
        return -1;
    }
    return 0;
}

void DSIClientDetach(DSIClientContext* ctx)
{
    if (!ctx)
        return;
    DSIClientUnregister(ctx);
    DSIChannelDestroy(&ctx->channel);
    DSIChannelDetach(&ctx->serverChannel);
}

/* Sends what the stream holds (an empty one: the event information alone). */
static int sendEmpty(DSIClientContext* ctx, DSIStream* stream, uint32_t type, uint32_t updateId, uint32_t requestId)
{
    DSIEventInfo ei = {0, type, updateId, requestId};
    return DSISend(stream, &ctx->serverChannel, DSI_CMD_DATA_REQUEST, 0, ctx->clientId.low, ctx->clientId.high,
                   ctx->serverId.low, ctx->serverId.high, &ei);
}

int DSIClientSendRequest(DSIClientContext* ctx, unsigned updateId, int requestId, DSIStream* stream)
{
    if (!ctx || !stream)
    {
        errno = EINVAL;
        return -1;
    }
    DSI_LOG(2, DSI_LOG_MSG, "DSIClient: SendRequest \"%s\", id = %08X, seqNr = %d", ctx->name, updateId, requestId);
    if (sendEmpty(ctx, stream, DSI_REQUEST, updateId, (uint32_t)requestId) != 0)
        return -1;
    return requestId;
}

int DSIClientSendRegister(DSIClientContext* ctx, const unsigned* updateIds, int count, int requestId)
{
    if (!ctx || !updateIds)
    {
        errno = EINVAL;
        return -1;
    }
    int rc = 0;
    for (int i = 0; i < count; ++i)
    {
        DSI_LOG(2, DSI_LOG_MSG, "DSIClient: SendRegister \"%s\", id = %08X, id = %08X, seqNr = %d", ctx->name,
                updateIds[i], updateIds[i], requestId);
        DSIStream stream;
        DSIOpen(&stream);
        rc = sendEmpty(ctx, &stream, DSI_REQUEST_REGISTER_NOTIFY, updateIds[i], (uint32_t)requestId);
        DSIClose(&stream);
        if (rc != 0)
            break;
    }
    return rc;
}

static int sendSimple(DSIClientContext* ctx, uint32_t type, uint32_t updateId, uint32_t requestId)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    DSIStream stream;
    DSIOpen(&stream);
    const int rc = sendEmpty(ctx, &stream, type, updateId, requestId);
    DSIClose(&stream);
    return rc;
}

int DSIClientSetNotification(DSIClientContext* ctx, unsigned updateId)
{
    if (ctx)
        DSI_LOG(2, DSI_LOG_MSG, "DSIClient: SetNotification \"%s\", id = 0x%08X", ctx->name, updateId);
    return sendSimple(ctx, DSI_REQUEST_NOTIFY, updateId, DSICreateId());
}

int DSIClientClearNotification(DSIClientContext* ctx, unsigned updateId)
{
    if (ctx)
        DSI_LOG(2, DSI_LOG_MSG, "DSIClient: ClearNotification \"%s\", id = 0x%08X", ctx->name, updateId);
    return sendSimple(ctx, DSI_REQUEST_STOP_NOTIFY, updateId, 0);
}

int DSIClientClearAllNotifications(DSIClientContext* ctx)
{
    if (ctx)
        DSI_LOG(2, DSI_LOG_MSG, "DSIClient: ClearAllNotifications \"%s\"", ctx->name);
    return sendSimple(ctx, DSI_REQUEST_STOP_ALL_NOTIFY, 0, 0);
}

void DSIClientDataResponse(DSIClientContext* ctx, DSIStream* stream)
{
    if (!ctx || !stream || !ctx->response)
        return;
    DSIEventInfo ei;
    const int n = DSIRead(stream, &ei, sizeof ei, 4);
    DSI_ASSERT("DSIClient", n == (int)sizeof ei);
    if (n != (int)sizeof ei)
        return;
    ctx->currentRequestId = ei.requestId;
    ctx->response(ctx, stream, &ei);
    ctx->currentRequestId = 0;
}

void DSIClientHandleInternalEvent(DSIClientContext* ctx, const DSIInternalEvent* event)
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

int DSIClientStop(DSIClientContext* ctx, int exitCode)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    return DSIPostInternalEvent(DSI_PUBLISHED(ctx->channel.master), DSI_PUBLISHED(ctx->objectId), DSI_EVENT_STOP,
                                exitCode, 0);
}

int DSIClientRun(DSIClientContext* ctx)
{
    if (!ctx)
    {
        errno = EINVAL;
        return -1;
    }
    DSIInit();
    if (DSIChannelCreate(&ctx->channel) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSIServerRun: Error creating channel for client \"%s\" (%d.%d)", ctx->name, ctx->major,
                ctx->minor);
        return -1;
    }
    /* The run loop's id is the one its pulses carry: drawn before registering. */
    if (DSIClientRegister(ctx) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "Error setting server available notification \"%s\" (%d.%d)", ctx->name, ctx->major,
                ctx->minor);
        DSIChannelDestroy(&ctx->channel);
        return -1;
    }
    DSI_LOG(3, DSI_LOG_MSG, "Client Attach <%d.%d> \"%s\" (%d.%d) id=%d", (int)ctx->clientId.high,
            (int)ctx->clientId.low, ctx->name, ctx->major, ctx->minor, (int)ctx->objectId);
    ctx->running = 1;
    const int watch = DSIWatchRegistry(ctx->channel.master);
    DSIStream stream;
    DSIOpen(&stream);
    DSILoopEnter(&ctx->channel, DSI_CMD_DATA_RESPONSE);
    while (ctx->running)
    {
        struct plat_msg_info mi;
        const int rcvid = DSIReceive(&stream, &ctx->channel, &mi);
        if (rcvid == -1)
        {
            DSI_LOG(1, DSI_LOG_ERR, "ERROR: MsgReceive failed: errno = %d", errno);
            continue;
        }
        if (rcvid == 0)
        {
            const struct plat_pulse* pulse = DSIStreamPulse(&stream);
            const uint32_t value = (uint32_t)(uintptr_t)pulse->value.sival_ptr;
            switch (pulse->code)
            {
            case DSI_PULSE_SERVER_AVAILABLE:
                if (value == ctx->objectId && DSIPartyIsSet(ctx->serverId))
                    DSIClientRearm(ctx); /* connected: its server is back at a restarted registry */
                else if (value == ctx->objectId)
                    DSIClientHandleServerAvailable(ctx);
                break;
            case DSI_PULSE_REGISTRY_BACK:
                DSISBReopenIfGone();
                DSIClientRearm(ctx);
                break;
            case DSI_PULSE_SERVER_DISCONNECT:
                if (value == ctx->objectId)
                    DSIClientHandleServerDisconnect(ctx);
                break;
            case DSI_PULSE_INTERNAL_EVENT:
            {
                DSIInternalEvent* event = (DSIInternalEvent*)pulse->value.sival_ptr;
                DSIClientHandleInternalEvent(ctx, event);
                free(event);
                break;
            }
            default:
                break;
            }
            continue;
        }
        ctx->lastReceiveId = rcvid;
        switch (stream.header.command)
        {
        case DSI_CMD_DATA_RESPONSE:
            DSI_LOG(3, DSI_LOG_MSG, "DSIClient: DataResponse");
            DSIAnswer(rcvid);
            DSIClientDataResponse(ctx, &stream);
            break;
        case DSI_CMD_INTERNAL_EVENT:
        {
            DSI_LOG(3, DSI_LOG_MSG, "DSIClient: InternalEvent");
            DSIInternalEvent event;
            if (DSIRead(&stream, &event, sizeof event, 4) == (int)sizeof event)
                DSIClientHandleInternalEvent(ctx, &event);
            plat_msg_reply(rcvid, 0, NULL, 0);
            break;
        }
        default:
            DSI_LOG(1, DSI_LOG_ERR, "DSIClient: Reveived Unknown Message: %d", (int)stream.header.command);
            plat_msg_error(rcvid, ENOSYS);
            break;
        }
    }
    DSI_LOG(1, DSI_LOG_MSG, "Shutting down DSI Client \"%s\" (ExitCode=%d)", ctx->name, ctx->exitCode);
    DSILoopLeave();
    if (watch > 0)
        SBUnwatchRegistry(watch);
    DSIClose(&stream);
    DSIClientUnregister(ctx);
    DSIChannelDestroy(&ctx->channel);
    DSIChannelDetach(&ctx->serverChannel);
    if (ctx->exit)
        ctx->exit(ctx);
    return ctx->exitCode;
}

int DSIClientSendRequestResponse(DSIClientContext* ctx)
{
    (void)ctx;
    errno = ENOSYS;
    return -1;
}

int DSIClientGetAttribute(DSIClientContext* ctx)
{
    (void)ctx;
    errno = ENOSYS;
    return -1;
}
