/* Many clients and servers on one channel pair: the receiver thread takes
 * every message and hands it to the dispatcher (the caller of
 * DSIConnection_Start), which runs all callbacks. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>
#include <plat/sched.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Consecutive receive failures with ESRCH after which the receiver gives up. */
#define DSI_RECEIVER_MAX_ESRCH 100

/* Pulse from the receiver to its dispatcher: handovers are queued. */
#define DSI_PULSE_HANDOVER 8

/* What the receiver hands to the dispatcher, in the order it received it:
 * a pulse's code and value, or a message (DSI_PULSE_MESSAGE, the stream in
 * value; rcvid > 0 when the sender waits until it was handled). A queue of
 * its own, not one pulse each: the channel's pulse queue is bounded, and a
 * full one refused requests. */
typedef struct DSIHandover
{
    struct DSIHandover* next;
    int code;
    int rcvid;
    void* value;
} DSIHandover;

/* The connection's private block; the servers' lock comes first, so that
 * the public record's serverMutex points at it. */
typedef struct DSIConnectionPrivate
{
    pthread_mutex_t servers;
    pthread_mutex_t handoverLock;
    DSIHandover* head;
    DSIHandover* tail;
    int woken; /* a handover pulse is on its way */
} DSIConnectionPrivate;

static DSIConnectionPrivate* priv(DSIConnection* c)
{
    return (DSIConnectionPrivate*)c->serverMutex;
}

static pthread_mutex_t* serverMutex(DSIConnection* c)
{
    return &priv(c)->servers;
}

static pthread_mutex_t* clientMutex(DSIConnection* c)
{
    return (pthread_mutex_t*)c->clientMutex;
}

void DSIConnectionLockServers(DSIConnection* connection)
{
    pthread_mutex_lock(serverMutex(connection));
}

void DSIConnectionUnlockServers(DSIConnection* connection)
{
    pthread_mutex_unlock(serverMutex(connection));
}

int DSIConnection_Init(DSIConnection* connection)
{
    if (!connection)
    {
        errno = EINVAL;
        return -1;
    }
    DSIInit();
    memset(connection, 0, sizeof *connection);
    connection->serverMutex = calloc(1, sizeof(DSIConnectionPrivate));
    connection->clientMutex = malloc(sizeof(pthread_mutex_t));
    if (!connection->serverMutex || !connection->clientMutex)
    {
        free(connection->serverMutex);
        free(connection->clientMutex);
        memset(connection, 0, sizeof *connection);
        errno = ENOMEM;
        return -1;
    }
    DSICriticalSectionInit(serverMutex(connection));
    DSICriticalSectionInit(clientMutex(connection));
    pthread_mutex_init(&priv(connection)->handoverLock, NULL);
    connection->channel.master = connection->channel.sub = -1;
    connection->dispatcherChid = connection->dispatcherCoid = -1;
    return 0;
}

void DSIConnection_DeInit(DSIConnection* connection)
{
    if (!connection || !connection->serverMutex)
        return;
    pthread_mutex_destroy(serverMutex(connection));
    pthread_mutex_destroy(clientMutex(connection));
    pthread_mutex_destroy(&priv(connection)->handoverLock);
    free(connection->serverMutex);
    free(connection->clientMutex);
    memset(connection, 0, sizeof *connection);
}

static int isRunning(const DSIConnection* c)
{
    return DSI_PUBLISHED(c->receiverTid) != 0;
}

static void attachClient(DSIConnection* c, DSIClientContext* client)
{
    client->channel = c->channel;
    client->running = c->dispatcherChid;
    DSIClientRegister(client);
}

static void attachServer(DSIConnection* c, DSIServerContext* server)
{
    server->channel = c->channel;
    server->running = c->dispatcherChid;
    DSIServerRegister(server);
}

int DSIConnection_AddClient(DSIConnection* connection, DSIClientContext* client)
{
    if (!connection || !client)
    {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(clientMutex(connection));
    for (DSIClientContext* p = connection->clientNext; p; p = p->next)
    {
        if (p == client)
        {
            pthread_mutex_unlock(clientMutex(connection));
            errno = EEXIST;
            return -1;
        }
    }
    client->next = NULL;
    client->prev = connection->clientPrev;
    if (connection->clientPrev)
        connection->clientPrev->next = client;
    else
        connection->clientNext = client;
    connection->clientPrev = client;
    if (isRunning(connection))
        attachClient(connection, client);
    pthread_mutex_unlock(clientMutex(connection));
    return 0;
}

int DSIConnection_AddServer(DSIConnection* connection, DSIServerContext* server)
{
    if (!connection || !server)
    {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(serverMutex(connection));
    for (DSIServerContext* p = connection->serverNext; p; p = p->next)
    {
        if (p == server)
        {
            /* a second link would make the list circular */
            pthread_mutex_unlock(serverMutex(connection));
            errno = EEXIST;
            return -1;
        }
    }
    server->next = NULL;
    server->prev = connection->serverPrev;
    if (connection->serverPrev)
        connection->serverPrev->next = server;
    else
        connection->serverNext = server;
    connection->serverPrev = server;
    if (isRunning(connection))
        attachServer(connection, server);
    pthread_mutex_unlock(serverMutex(connection));
    return 0;
}

int DSIConnection_RemoveClient(DSIConnection* connection, DSIClientContext* client)
{
    if (!connection || !client)
    {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(clientMutex(connection));
    DSIClientContext* p = connection->clientNext;
    while (p && p != client)
        p = p->next;
    if (!p)
    {
        pthread_mutex_unlock(clientMutex(connection));
        errno = ENOENT;
        return -1;
    }
    if (client->prev)
        client->prev->next = client->next;
    else
        connection->clientNext = client->next;
    if (client->next)
        client->next->prev = client->prev;
    else
        connection->clientPrev = client->prev;
    client->next = client->prev = NULL;
    if (isRunning(connection))
    {
        DSIClientUnregister(client);
        DSIChannelDetach(&client->serverChannel);
        client->channel.master = client->channel.sub = -1;
        client->running = 0;
    }
    pthread_mutex_unlock(clientMutex(connection));
    return 0;
}

int DSIConnection_RemoveServer(DSIConnection* connection, DSIServerContext* server)
{
    if (!connection || !server)
    {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(serverMutex(connection));
    DSIServerContext* p = connection->serverNext;
    while (p && p != server)
        p = p->next;
    if (p)
    {
        if (server->prev)
            server->prev->next = server->next;
        else
            connection->serverNext = server->next;
        if (server->next)
            server->next->prev = server->prev;
        else
            connection->serverPrev = server->prev;
        server->next = server->prev = NULL;
        if (isRunning(connection))
        {
            DSIServerUnregister(server);
            server->channel.master = server->channel.sub = -1;
            server->running = 0;
        }
    }
    pthread_mutex_unlock(serverMutex(connection));
    return 0;
}

int DSIConnection_Stop(DSIConnection* connection, int stopCode)
{
    const int coid = connection ? DSI_PUBLISHED(connection->dispatcherCoid) : -1;
    if (coid < 0)
    {
        errno = EINVAL;
        return -1;
    }
    return DSISendPulse(coid, DSI_PULSE_STOP, (void*)(intptr_t)stopCode);
}

/* Queues a handover for the dispatcher and wakes it; -1 (ENOMEM) when
 * nothing was queued. */
static int handOver(DSIConnection* c, int code, void* value, int rcvid)
{
    if (DSI_PUBLISHED(c->dispatcherCoid) < 0)
    {
        errno = EINVAL;
        return -1;
    }
    DSIHandover* h = (DSIHandover*)malloc(sizeof *h);
    if (!h)
    {
        errno = ENOMEM;
        return -1;
    }
    h->next = NULL;
    h->code = code;
    h->rcvid = rcvid;
    h->value = value;
    DSIConnectionPrivate* p = priv(c);
    pthread_mutex_lock(&p->handoverLock);
    if (p->tail)
        p->tail->next = h;
    else
        p->head = h;
    p->tail = h;
    /* a failed wake-up is tried again by the next handover */
    if (!p->woken)
        p->woken =
            plat_msg_send_pulse(DSI_PUBLISHED(c->dispatcherCoid), DSICurrentPriority(), DSI_PULSE_HANDOVER, 0) == 0;
    pthread_mutex_unlock(&p->handoverLock);
    return 0;
}

static DSIHandover* takeHandover(DSIConnection* c)
{
    DSIConnectionPrivate* p = priv(c);
    pthread_mutex_lock(&p->handoverLock);
    DSIHandover* h = p->head;
    if (h)
    {
        p->head = h->next;
        if (!p->head)
            p->tail = NULL;
    }
    pthread_mutex_unlock(&p->handoverLock);
    return h;
}

int DSIConnectionAddClientConnection(DSIConnection* connection, DSIServerContext* server,
                                     const DSIClientConnection* entry)
{
    if (!connection || !server || !entry)
    {
        errno = EINVAL;
        return -1;
    }
    DSIClientConnectionRecord* record = (DSIClientConnectionRecord*)malloc(sizeof *record);
    if (!record)
    {
        errno = ENOMEM;
        return -1;
    }
    record->serverObjectId = server->objectId;
    record->reserved = 0;
    record->entry = *entry;
    /* in line with the requests of the client that follow it */
    if (handOver(connection, DSI_PULSE_ADD_CLIENT_CONNECTION, record, 0) == -1)
    {
        free(record);
        return -1;
    }
    return 0;
}

int DSIConnection_setAPSMode(int threadId, const char* partitionName)
{
    if (!partitionName)
    {
        errno = EINVAL;
        return -1;
    }
    struct plat_aps_lookup_parms lookup;
    lookup.name = partitionName;
    lookup.id = -1;
    if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &lookup, sizeof lookup) != 0)
    {
        DSI_LOG(1, DSI_LOG_ERR, "Log: Retrieve APSID Name: %s MappedName:%s ID: %d failed %d", partitionName,
                partitionName, lookup.id, errno);
        return -1;
    }
    DSI_LOG(2, DSI_LOG_MSG, "Log: Retrieve APSID Name: %s MappedName:%s ID: %d", partitionName, partitionName,
            lookup.id);
    if (lookup.id < 0)
        return 0;
    struct plat_aps_join_parms join;
    join.id = lookup.id;
    join.pid = 0;
    join.tid = threadId;
    if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &join, sizeof join) != 0)
    {
        DSI_LOG(2, DSI_LOG_MSG, "Log: APS partition ID: %d could not be set %d", lookup.id, errno);
        return -1;
    }
    DSI_LOG(2, DSI_LOG_MSG, "Log: APS partition ID: %d was set successfully", lookup.id);
    return 0;
}

/* ---- dispatcher side ---- */

static DSIClientContext* findClientById(DSIConnection* c, uint32_t id)
{
    for (DSIClientContext* p = c->clientNext; p; p = p->next)
        if (p->objectId == id && id != 0)
            return p;
    return NULL;
}

static DSIServerContext* findServerById(DSIConnection* c, uint32_t id)
{
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
        if (p->objectId == id && id != 0)
            return p;
    return NULL;
}

static DSIServerContext* findServerByParty(DSIConnection* c, uint32_t low)
{
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
        if (p->serverId.low == low && DSIPartyIsSet(p->serverId))
            return p;
    /* a client connected before the registry restarted */
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
        if (DSIServerHadParty(p, low))
            return p;
    return NULL;
}

/* The registry is back after a restart: what it held is made again. */
static void registryBack(DSIConnection* c)
{
    DSISBReopenIfGone();
    DSI_LOG(1, DSI_LOG_MSG, "DSIConnection: nameregistry back, registering again");
    pthread_mutex_lock(serverMutex(c));
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
        DSIServerRegisterAgain(p);
    pthread_mutex_unlock(serverMutex(c));
    pthread_mutex_lock(clientMutex(c));
    for (DSIClientContext* p = c->clientNext; p; p = p->next)
        DSIClientRearm(p);
    pthread_mutex_unlock(clientMutex(c));
}

/* Gives an internal event to the client or server with its object id. */
static void dispatchInternalEvent(DSIConnection* c, const DSIInternalEvent* event)
{
    pthread_mutex_lock(clientMutex(c));
    DSIClientContext* client = findClientById(c, event->objectId);
    if (client)
        DSIClientHandleInternalEvent(client, event);
    pthread_mutex_unlock(clientMutex(c));
    if (client)
        return;
    pthread_mutex_lock(serverMutex(c));
    DSIServerContext* server = findServerById(c, event->objectId);
    if (server)
        DSIServerHandleInternalEvent(server, event);
    pthread_mutex_unlock(serverMutex(c));
}

static void dispatchStream(DSIConnection* c, DSIStream* stream, int receiveId)
{
    const DSIMessageHeader* h = &stream->header;
    switch (h->command)
    {
    case DSI_CMD_DATA_RESPONSE:
    {
        if (receiveId > 0)
            plat_msg_reply(receiveId, 0, NULL, 0);
        pthread_mutex_lock(clientMutex(c));
        for (DSIClientContext* p = c->clientNext; p; p = p->next)
        {
            if (p->clientId.low == h->clientId.low && DSIPartyEqual(p->serverId, h->serverId) &&
                DSIPartyIsSet(p->serverId))
            {
                DSIClientDataResponse(p, stream);
                break;
            }
        }
        pthread_mutex_unlock(clientMutex(c));
        break;
    }
    case DSI_CMD_INTERNAL_EVENT:
    {
        DSIInternalEvent event;
        if (DSIRead(stream, &event, sizeof event, 4) == (int)sizeof event)
            dispatchInternalEvent(c, &event);
        if (receiveId > 0)
            plat_msg_reply(receiveId, 0, NULL, 0);
        break;
    }
    case DSI_CMD_DATA_REQUEST:
    {
        if (receiveId > 0)
            plat_msg_reply(receiveId, 0, NULL, 0);
        pthread_mutex_lock(serverMutex(c));
        DSIServerContext* server = findServerByParty(c, h->serverId.low);
        /* the receiver thread answered already: a refused one is dropped */
        if (server && DSIServerSenderIsClient(server, stream, stream->reserved))
            DSIServerHandleDataRequest(server, stream);
        pthread_mutex_unlock(serverMutex(c));
        break;
    }
    default:
        if (receiveId > 0)
            plat_msg_error(receiveId, ENOSYS);
        break;
    }
}

static void runHandovers(DSIConnection* c, int* stop, int* stopCode);

static void handlePulse(DSIConnection* c, int code, void* value, int* stop, int* stopCode)
{
    const uint32_t v = (uint32_t)(uintptr_t)value;
    switch (code)
    {
    case DSI_PULSE_SERVER_AVAILABLE:
    case DSI_PULSE_SERVER_DISCONNECT:
    {
        pthread_mutex_lock(clientMutex(c));
        DSIClientContext* client = findClientById(c, v);
        if (client && code == DSI_PULSE_SERVER_AVAILABLE && DSIPartyIsSet(client->serverId))
            DSIClientRearm(client); /* connected: its server is back at a restarted registry */
        else if (client && code == DSI_PULSE_SERVER_AVAILABLE)
            DSIClientHandleServerAvailable(client);
        else if (client)
            DSIClientHandleServerDisconnect(client);
        pthread_mutex_unlock(clientMutex(c));
        break;
    }
    case DSI_PULSE_CLIENT_DETACHED:
    {
        pthread_mutex_lock(serverMutex(c));
        for (DSIServerContext* p = c->serverNext; p; p = p->next)
        {
            if (p->objectId != 0 && (p->objectId & 0xFFFFu) == (v & 0xFFFFu))
            {
                DSIServerHandleClientDetach(p, (int)(v >> 16));
                break;
            }
        }
        pthread_mutex_unlock(serverMutex(c));
        break;
    }
    case DSI_PULSE_INTERNAL_EVENT:
    {
        DSIInternalEvent* event = (DSIInternalEvent*)value;
        if (event)
            dispatchInternalEvent(c, event);
        free(event);
        break;
    }
    case DSI_PULSE_MESSAGE:
    {
        DSIStream* stream = (DSIStream*)value;
        if (stream)
        {
            dispatchStream(c, stream, 0);
            DSIClose(stream);
            free(stream);
        }
        break;
    }
    case DSI_PULSE_ADD_CLIENT_CONNECTION:
    {
        DSIClientConnectionRecord* record = (DSIClientConnectionRecord*)value;
        if (!record)
            break;
        pthread_mutex_lock(serverMutex(c));
        DSIServerContext* server = findServerById(c, record->serverObjectId);
        const int added = server ? DSIServerAddClientConnection(server, &record->entry) : -1;
        pthread_mutex_unlock(serverMutex(c));
        if (added != 0)
        {
            /* its server is gone: release what the entry holds */
            DSIChannelDetach(&record->entry.channel);
            if (record->entry.notificationId)
                DSI_SB_ONCE(h, SBClearNotification(h, record->entry.notificationId));
        }
        free(record);
        break;
    }
    case DSI_PULSE_STOP:
        *stop = 1;
        *stopCode = (int)(intptr_t)value;
        break;
    case DSI_PULSE_REGISTRY_BACK:
        registryBack(c);
        break;
    case DSI_PULSE_HANDOVER:
        runHandovers(c, stop, stopCode);
        break;
    default:
        break;
    }
}

static void runHandovers(DSIConnection* c, int* stop, int* stopCode)
{
    DSIConnectionPrivate* p = priv(c);
    pthread_mutex_lock(&p->handoverLock);
    p->woken = 0; /* what comes from now on wakes the loop again */
    pthread_mutex_unlock(&p->handoverLock);
    DSIHandover* h;
    while (!*stop && (h = takeHandover(c)) != NULL)
    {
        if (h->code == DSI_PULSE_MESSAGE)
        {
            DSIStream* stream = (DSIStream*)h->value;
            dispatchStream(c, stream, h->rcvid);
            DSIClose(stream);
            free(stream);
        }
        else
            handlePulse(c, h->code, h->value, stop, stopCode);
        free(h);
    }
}

/* Releases what a handover holds that was never run. */
static void dropHandover(DSIHandover* h)
{
    switch (h->code)
    {
    case DSI_PULSE_MESSAGE:
        if (h->rcvid > 0)
            plat_msg_error(h->rcvid, EIO);
        DSIClose((DSIStream*)h->value);
        free(h->value);
        break;
    case DSI_PULSE_ADD_CLIENT_CONNECTION:
    {
        DSIClientConnectionRecord* record = (DSIClientConnectionRecord*)h->value;
        DSIChannelDetach(&record->entry.channel);
        if (record->entry.notificationId)
            DSI_SB_ONCE(sb, SBClearNotification(sb, record->entry.notificationId));
        free(record);
        break;
    }
    case DSI_PULSE_INTERNAL_EVENT:
        free(h->value);
        break;
    default:
        break;
    }
    free(h);
}

/* Frees the handover records still queued for the dispatcher. */
static void drainDispatcher(DSIConnection* c)
{
    for (DSIHandover* h; (h = takeHandover(c)) != NULL;)
        dropHandover(h);
    for (;;)
    {
        union
        {
            struct plat_pulse pulse;
            DSIStream stream;
        } msg;
        struct plat_msg_info mi;
        const uint64_t zero = 0;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, NULL, &zero, NULL);
        const int rcvid = plat_msg_receive(c->dispatcherChid, &msg, sizeof msg, &mi);
        if (rcvid == -1)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (rcvid > 0)
        {
            plat_msg_error(rcvid, EIO);
            continue;
        }
        switch (msg.pulse.code)
        {
        case DSI_PULSE_MESSAGE:
            DSIClose((DSIStream*)msg.pulse.value.sival_ptr);
            free(msg.pulse.value.sival_ptr);
            break;
        case DSI_PULSE_ADD_CLIENT_CONNECTION:
        {
            DSIClientConnectionRecord* record = (DSIClientConnectionRecord*)msg.pulse.value.sival_ptr;
            DSIChannelDetach(&record->entry.channel);
            if (record->entry.notificationId)
                DSI_SB_ONCE(h, SBClearNotification(h, record->entry.notificationId));
            free(record);
            break;
        }
        case DSI_PULSE_INTERNAL_EVENT:
            free(msg.pulse.value.sival_ptr);
            break;
        default:
            break;
        }
    }
}

/* ---- receiver thread ---- */

static void dump(DSIConnection* c, int tid)
{
    DSI_LOG(1, DSI_LOG_ERR, "DSIConnection dump: T: %d  ClientList( %p, %p)", tid, (void*)c->clientNext,
            (void*)c->clientPrev);
    DSI_LOG(1, DSI_LOG_ERR, "DSIConnection dump: T: %d  ServerList( %p, %p)", tid, (void*)c->serverNext,
            (void*)c->serverPrev);
    DSI_LOG(1, DSI_LOG_ERR, "DSIConnection dump: T: %d  Channel Master: %d  Channel Sub %d", tid,
            DSI_PUBLISHED(c->channel.master), c->channel.sub);
    DSI_LOG(1, DSI_LOG_ERR, "DSIConnection dump: T: %d  SendChid: %d  SendCoid %d ThreadId %d", tid, c->dispatcherChid,
            DSI_PUBLISHED(c->dispatcherCoid), DSI_PUBLISHED(c->receiverTid));
}

static void receiverThread(void* arg)
{
    DSIConnection* c = (DSIConnection*)arg;
    const int tid = plat_thread_self();
    plat_thread_set_name(tid, "DSI_C_receiverThread");
    DSI_LOG(2, DSI_LOG_MSG, "Log: ReceiverThread started: tid %d ", tid);
    int failures = 0; /* consecutive ones */
    DSIStream* stream = NULL;
    for (;;)
    {
        if (!stream)
        {
            stream = (DSIStream*)malloc(sizeof *stream);
            if (!stream)
            {
                usleep(10 * 1000);
                continue;
            }
            DSIOpen(stream);
        }
        struct plat_msg_info mi;
        const int rcvid = DSIReceive(stream, &c->channel, &mi);
        if (rcvid == -1)
        {
            const int err = errno;
            DSI_LOG(1, DSI_LOG_ERR, "ERROR: ReceiverThread MsgReceive failed: errno = %d , tid %d ", err, tid);
            dump(c, tid);
            ++failures;
            if (err == ESRCH && failures >= DSI_RECEIVER_MAX_ESRCH)
            {
                DSI_LOG(1, DSI_LOG_ERR,
                        "ERROR: ReceiverThread MsgReceive failed : Receiverthread will be stopped , tid %d ", tid);
                break;
            }
            usleep(10 * 1000);
            continue;
        }
        failures = 0;
        if (rcvid == 0)
        {
            const struct plat_pulse* pulse = DSIStreamPulse(stream);
            if (pulse->code == DSI_PULSE_STOP)
                break;
            if (handOver(c, pulse->code, pulse->value.sival_ptr, 0) == -1 && pulse->code == DSI_PULSE_INTERNAL_EVENT)
                free(pulse->value.sival_ptr);
            continue;
        }
        switch (stream->header.command)
        {
        case DSI_CMD_CONNECT_REQUEST:
        {
            pthread_mutex_lock(serverMutex(c));
            DSIServerContext* server = findServerByParty(c, stream->header.serverId.low);
            if (server)
                DSIServerHandleConnectRequestEx(c, server, rcvid, stream);
            else
                plat_msg_error(rcvid, ENOENT);
            pthread_mutex_unlock(serverMutex(c));
            DSIClose(stream);
            break;
        }
        default:
        {
            /* whose name it may speak in is checked by the dispatcher */
            stream->reserved = (int)mi.pid;
            /* the sender of an internal event waits until it was handled */
            const int waits = stream->header.command == DSI_CMD_INTERNAL_EVENT;
            if (handOver(c, DSI_PULSE_MESSAGE, stream, waits ? rcvid : 0) == -1)
            {
                plat_msg_error(rcvid, EIO);
                DSIClose(stream);
                break;
            }
            if (!waits)
                plat_msg_reply(rcvid, 0, NULL, 0);
            stream = NULL; /* the dispatcher owns it now */
            break;
        }
        }
    }
    if (stream)
    {
        DSIClose(stream);
        free(stream);
    }
}

/* ---- start ---- */

static void unregisterAll(DSIConnection* c)
{
    pthread_mutex_lock(clientMutex(c));
    for (DSIClientContext* p = c->clientNext; p; p = p->next)
    {
        DSIClientUnregister(p);
        DSIChannelDetach(&p->serverChannel);
        p->channel.master = p->channel.sub = -1;
        p->running = 0;
    }
    pthread_mutex_unlock(clientMutex(c));
    pthread_mutex_lock(serverMutex(c));
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
    {
        DSIServerUnregister(p);
        p->channel.master = p->channel.sub = -1;
        p->running = 0;
    }
    pthread_mutex_unlock(serverMutex(c));
}

static void closeChannels(DSIConnection* c)
{
    if (c->dispatcherCoid >= 0)
        plat_connect_detach(c->dispatcherCoid);
    if (c->dispatcherChid >= 0)
        plat_channel_destroy(c->dispatcherChid);
    DSI_PUBLISH(c->dispatcherCoid, -1);
    c->dispatcherChid = -1;
    DSIChannelDestroy(&c->channel);
}

int DSIConnection_Start(DSIConnection* connection)
{
    if (!connection || !connection->serverMutex || isRunning(connection))
    {
        errno = EINVAL;
        return -1;
    }
    DSIConnection* c = connection;
    if (DSIChannelCreate(&c->channel) != 0)
        return -1;
    c->dispatcherChid = plat_channel_create(0);
    DSI_PUBLISH(c->dispatcherCoid,
                c->dispatcherChid >= 0
                    ? plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, c->dispatcherChid, PLAT_NTO_SIDE_CHANNEL, 0)
                    : -1);
    if (c->dispatcherCoid < 0)
    {
        const int err = errno;
        closeChannels(c);
        errno = err;
        return -1;
    }
    DSI_LOG(2, DSI_LOG_MSG, "Log: DSIConnection_Start started: tid %d ", plat_thread_self());

    /* the lists are held while the receiver comes up, so that records are
     * registered exactly once */
    pthread_mutex_lock(clientMutex(c));
    pthread_mutex_lock(serverMutex(c));
    DSI_PUBLISH(c->receiverTid, DSIStartThread(receiverThread, c));
    if (c->receiverTid == 0)
    {
        pthread_mutex_unlock(serverMutex(c));
        pthread_mutex_unlock(clientMutex(c));
        const int err = errno;
        closeChannels(c);
        errno = err;
        return -1;
    }
    const char* partition = getenv("DSI_APS_PARTITION_NAME");
    if (partition && *partition)
        DSIConnection_setAPSMode(c->receiverTid, partition);
    for (DSIServerContext* p = c->serverNext; p; p = p->next)
        attachServer(c, p);
    pthread_mutex_unlock(serverMutex(c));
    for (DSIClientContext* p = c->clientNext; p; p = p->next)
        attachClient(c, p);
    pthread_mutex_unlock(clientMutex(c));
    const int watch = DSIWatchRegistry(c->dispatcherChid);

    int stop = 0;
    int stopCode = 0;
    while (!stop)
    {
        union
        {
            struct plat_pulse pulse;
            DSIStream stream;
        } msg;
        struct plat_msg_info mi;
        const int rcvid = plat_msg_receive(c->dispatcherChid, &msg, sizeof msg, &mi);
        if (rcvid == -1)
        {
            if (errno != EINTR)
                DSI_LOG(1, DSI_LOG_ERR, "ERROR: SenderThread MsgReceive failed: errno = %d SendChid = %d", errno,
                        c->dispatcherChid);
            continue;
        }
        if (rcvid > 0)
        {
            if (mi.msglen == (int)sizeof(DSIStream))
                dispatchStream(c, &msg.stream, rcvid);
            else
                plat_msg_error(rcvid, EINVAL);
            continue;
        }
        handlePulse(c, msg.pulse.code, msg.pulse.value.sival_ptr, &stop, &stopCode);
    }

    if (watch > 0)
        SBUnwatchRegistry(watch);
    const int tid = plat_thread_self();
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, c->channel.master, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
        DSI_LOG(1, DSI_LOG_ERR,
                "ERROR: SenderThread ConnectAttach to  Channel.Master failed errno = %d Channel.Master%d tid %d", errno,
                c->channel.master, tid);
    else
    {
        if (DSISendPulse(coid, DSI_PULSE_STOP, NULL) == -1)
            DSI_LOG(1, DSI_LOG_ERR,
                    "ERROR: SenderThread DSISendPulse to  Channel.Master failed errno = %d Channel.Master%d tid %d",
                    errno, c->channel.master, tid);
        plat_connect_detach(coid);
    }
    const int joined = DSIJoinThread(c->receiverTid, 5000);
    if (joined != 0)
        DSI_LOG(1, DSI_LOG_ERR, "ERROR: SenderThread DSIJoinThread receiverThread failed errno = %d retVal %d tid: %d",
                errno, joined, tid);

    unregisterAll(c);
    drainDispatcher(c);
    closeChannels(c);
    /* under both lists' locks, as it was set: adding a record then sees one state */
    pthread_mutex_lock(clientMutex(c));
    pthread_mutex_lock(serverMutex(c));
    DSI_PUBLISH(c->receiverTid, 0);
    pthread_mutex_unlock(serverMutex(c));
    pthread_mutex_unlock(clientMutex(c));
    return stopCode;
}
