/* Test peer: a plain-C server and/or client of the interface "Test.Echo" 1.0,
 * driven by lines on stdin and reporting on stdout.
 *
 * usage: svclink_c_peer server|client|both [conn]
 *   server: request 1 (a string) is answered on response 0x80000001 with
 *           the same string; attribute 0xC0000001 holds an int.
 *   client: on connect asks for notifications of the attribute.
 * stdin: "send TEXT", "big N", "set N", "count", "register" (the server
 * drops its clients and registers again), "reattach" (the client waits for its server anew),
 * "storm MS" (for MS milliseconds the server notifies and the client
 * requests from their run loops as fast as they can, each message numbered;
 * then each sends an end mark, and the receiving side reports how many came
 * and how many out of order), "burst N" (the client requests N numbered
 * ones from its run loop, as fast as it can, then the end mark), "party"
 * (the client prints "party LOW HIGH", its own), "as LOW HIGH TEXT" (the
 * client sends TEXT as request 1 in the name of that party), "chan" (the
 * client prints "chan PID MASTER SUB", its own channels), "connect-as PID
 * MASTER SUB" (the client asks its server to connect to those channels
 * and prints "connect-as rc R errno E"), "quit". */
#define _GNU_SOURCE
#include <plat/neutrino.h>
#include <svclink_c/DSI.h>

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define REQ_ECHO 1u
#define RSP_ECHO 0x80000001u
#define ATTR_VALUE 0xC0000001u

enum
{
    EV_SEND = 1,
    EV_SET = 2,
    EV_COUNT = 3,
    EV_REGISTER = 4,
    EV_REATTACH = 5,
    EV_STORM = 6,
    EV_BURST = 7,
    EV_PARTY = 8,
    EV_AS = 9,
    EV_CHAN = 10,
    EV_CONNECT_AS = 11
};

static SPartyID gAs;                     /* the party an "as" request names */
static DSIConnectRequestInfo gConnectAs; /* the channels a "connect-as" names */

/* ---- storm: numbered messages both ways from the run loops ---- */

typedef struct Storm
{
    struct timespec end;
    int running;
    int limit; /* a burst: this many, whatever the time */
    int sent;
    int failed;   /* sends refused */
    int got;      /* numbered messages received */
    int disorder; /* received out of turn */
} Storm;

static Storm gServerStorm; /* requests the server received, notifications it sent */
static Storm gClientStorm; /* notifications the client received, requests it sent */
static Storm gResponses;   /* responses the client received */

static void stormStart(Storm* s, int ms)
{
    clock_gettime(CLOCK_MONOTONIC, &s->end);
    s->end.tv_sec += ms / 1000;
    s->end.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (s->end.tv_nsec >= 1000000000L)
    {
        s->end.tv_sec += 1;
        s->end.tv_nsec -= 1000000000L;
    }
    s->running = 1;
}

static int stormOver(const Storm* s)
{
    if (s->limit > 0)
        return s->sent >= s->limit;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > s->end.tv_sec || (now.tv_sec == s->end.tv_sec && now.tv_nsec >= s->end.tv_nsec);
}

static void stormGot(Storm* s, int n)
{
    s->disorder += n != s->got + 1;
    s->got += 1;
}

static DSIServerContext gServer;
static DSIClientContext gClient;
static DSIConnection gConn;
static int gUseConn;
static int gHasServer;
static int gHasClient;
static int gAttr;
static char gText[1 << 16];
static pthread_mutex_t gTextLock = PTHREAD_MUTEX_INITIALIZER;

/* ---- server ---- */

static int writeAttr(DSIServerContext* ctx, DSIStream* s, unsigned id, int zero, int a, int b)
{
    (void)ctx;
    (void)zero;
    (void)a;
    (void)b;
    if (id != ATTR_VALUE)
        return 0;
    int32_t v = gAttr;
    DSIWrite(s, &v, 4, 4);
    return 1;
}

static int responseOf(DSIServerContext* ctx, unsigned requestId, int zero)
{
    (void)ctx;
    (void)zero;
    return requestId == REQ_ECHO ? (int)RSP_ECHO : -1;
}

static void onRequest(DSIServerContext* ctx, DSIStream* s, unsigned id)
{
    char* text = NULL;
    const int n = DSIReadString(s, &text);
    if (text && text[0] == '#')
    {
        if (strcmp(text, "#end") == 0)
            printf("storm requests %d disorder %d\n", gServerStorm.got, gServerStorm.disorder);
        else
            stormGot(&gServerStorm, atoi(text + 1));
    }
    else
        printf("request %u %d %zu\n", id, n, text ? strlen(text) : (size_t)0);
    DSIStream out;
    DSIOpen(&out);
    DSIWriteString2(&out, text);
    DSIServerSendResponse(ctx, DSI_RESULT_OK, RSP_ECHO, &out);
    DSIClose(&out);
    free(text);
}

static void serverEvent(DSIServerContext* ctx, int code, int value)
{
    if (code == EV_SET)
    {
        gAttr = value;
        DSIServerSendNotification(ctx, ATTR_VALUE);
        printf("set %d\n", value);
    }
    else if (code == EV_REGISTER)
    {
        /* the links made through a former registry go with it */
        DSIServerUnregister(ctx);
        const int rc = DSIServerRegister(ctx);
        printf("registered %d errno %d\n", rc, rc == 0 ? 0 : errno);
    }
    else if (code == EV_COUNT)
        printf("count connections=%d listeners=%d\n", ctx->connections ? ctx->connections->count : 0,
               ctx->listeners ? ctx->listeners->count : 0);
    else if (code == EV_STORM)
    {
        /* one notification a turn, so that the loop receives in between;
         * the attribute counts down from -1, INT_MIN ends */
        if (!gServerStorm.running)
            stormStart(&gServerStorm, value);
        const int over = stormOver(&gServerStorm);
        gAttr = over ? INT_MIN : -(++gServerStorm.sent);
        DSIServerSendNotification(ctx, ATTR_VALUE);
        if (over)
            printf("storm sent %d\n", gServerStorm.sent);
        else
            DSIPostInternalEvent(ctx->channel.master, ctx->objectId, 0, EV_STORM, 0);
    }
}

static void serverEventCb(DSIServerContext* ctx, int v1, int v2)
{
    serverEvent(ctx, v1, v2);
}

/* ---- client ---- */

static void onConnected(DSIClientContext* ctx)
{
    printf("connected\n");
    DSIClientSetNotification(ctx, ATTR_VALUE);
}

static void onDisconnected(DSIClientContext* ctx)
{
    (void)ctx;
    printf("disconnected\n");
}

static void onResponse(DSIClientContext* ctx, DSIStream* s, const DSIEventInfo* ei)
{
    (void)ctx;
    if (ei->type == DSI_RESULT_DATA_OK && ei->updateId == ATTR_VALUE)
    {
        int32_t v = 0;
        DSIRead(s, &v, 4, 4);
        if (v == INT_MIN)
            printf("storm notifications %d disorder %d\n", gClientStorm.got, gClientStorm.disorder);
        else if (v < 0)
            stormGot(&gClientStorm, -v);
        else
            printf("attr %d\n", v);
        return;
    }
    char* text = NULL;
    DSIReadString(s, &text);
    if (text && text[0] == '#')
    {
        if (strcmp(text, "#end") == 0)
            printf("storm responses %d disorder %d\n", gResponses.got, gResponses.disorder);
        else
            stormGot(&gResponses, atoi(text + 1));
        free(text);
        return;
    }
    const size_t len = text ? strlen(text) : 0;
    /* long texts are reported by length and a check of their pattern */
    int pattern = 1;
    for (size_t i = 0; i < len; ++i)
        pattern = pattern && text[i] == (char)('a' + i % 26);
    if (len > 64)
        printf("response 0x%08X %u %zu %s\n", ei->updateId, ei->requestId, len, pattern ? "pattern" : "corrupt");
    else
        printf("response 0x%08X %u %s\n", ei->updateId, ei->requestId, text ? text : "");
    free(text);
}

static void clientEvent(DSIClientContext* ctx, int code, int value)
{
    (void)value;
    if (code == EV_REATTACH)
    {
        /* what the client does when it learns that its server has gone */
        DSIClientHandleServerDisconnect(ctx);
        return;
    }
    if (code == EV_BURST)
    {
        gClientStorm.limit = value;
        gClientStorm.running = 1;
        code = EV_STORM;
    }
    if (code == EV_PARTY)
    {
        printf("party %u %u\n", ctx->clientId.low, ctx->clientId.high);
        return;
    }
    if (code == EV_CHAN)
    {
        printf("chan %d %d %d\n", (int)getpid(), ctx->channel.master, ctx->channel.sub);
        return;
    }
    if (code == EV_CONNECT_AS)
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
        pthread_mutex_lock(&gTextLock);
        msg.info = gConnectAs;
        pthread_mutex_unlock(&gTextLock);
        DSIConnectRequestInfo reply;
        const long rc = plat_msg_send(ctx->serverChannel.master, &msg, sizeof msg, &reply, sizeof reply);
        printf("connect-as rc %ld errno %d\n", rc, rc < 0 ? errno : 0);
        return;
    }
    if (code != EV_SEND && code != EV_STORM && code != EV_AS)
        return;
    const SPartyID own = ctx->clientId;
    if (code == EV_AS)
    {
        pthread_mutex_lock(&gTextLock);
        ctx->clientId = gAs;
        pthread_mutex_unlock(&gTextLock);
    }
    DSIStream s;
    DSIOpen(&s);
    int over = 0;
    if (code == EV_STORM)
    {
        /* one request a turn, numbered "#1", "#2", ..., then "#end" */
        if (!gClientStorm.running)
            stormStart(&gClientStorm, value);
        over = stormOver(&gClientStorm);
        char text[32];
        if (over)
            snprintf(text, sizeof text, "#end");
        else
            snprintf(text, sizeof text, "#%d", ++gClientStorm.sent);
        DSIWriteString2(&s, text);
    }
    else
    {
        pthread_mutex_lock(&gTextLock);
        DSIWriteString2(&s, gText);
        pthread_mutex_unlock(&gTextLock);
    }
    const int rc = DSIClientSendRequest(ctx, REQ_ECHO, 7, &s);
    ctx->clientId = own;
    if (rc < 0 && code == EV_STORM)
        gClientStorm.failed += 1;
    else if (rc < 0)
        printf("send failed %d\n", errno);
    DSIClose(&s);
    if (code == EV_STORM && over)
        printf("storm sent %d failed %d\n", gClientStorm.sent, gClientStorm.failed);
    else if (code == EV_STORM)
        DSIPostInternalEvent(ctx->channel.master, ctx->objectId, 0, EV_STORM, 0);
}

static void clientEventCb(DSIClientContext* ctx, int v1, int v2)
{
    clientEvent(ctx, v1, v2);
}

/* ---- stdin ---- */

/* The run loop's thread sets these up while this input thread may already
 * read commands: the library publishes them atomically. */
static int clientChid(void)
{
    return __atomic_load_n(gUseConn ? &gConn.channel.master : &gClient.channel.master, __ATOMIC_ACQUIRE);
}

static int serverChid(void)
{
    return __atomic_load_n(gUseConn ? &gConn.channel.master : &gServer.channel.master, __ATOMIC_ACQUIRE);
}

static uint32_t idOf(const uint32_t* objectId)
{
    return __atomic_load_n(objectId, __ATOMIC_ACQUIRE);
}

static void* inputThread(void* arg)
{
    (void)arg;
    char line[256];
    while (fgets(line, sizeof line, stdin))
    {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "send ", 5) == 0 || strncmp(line, "big ", 4) == 0)
        {
            pthread_mutex_lock(&gTextLock);
            if (line[0] == 's')
                snprintf(gText, sizeof gText, "%s", line + 5);
            else
            {
                int n = atoi(line + 4);
                if (n < 0 || n >= (int)sizeof gText)
                    n = 0;
                for (int i = 0; i < n; ++i)
                    gText[i] = (char)('a' + i % 26);
                gText[n] = '\0';
            }
            pthread_mutex_unlock(&gTextLock);
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_SEND, 0);
        }
        else if (strcmp(line, "party") == 0)
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_PARTY, 0);
        else if (strncmp(line, "as ", 3) == 0)
        {
            unsigned low = 0, high = 0;
            int at = 0;
            pthread_mutex_lock(&gTextLock);
            if (sscanf(line + 3, "%u %u %n", &low, &high, &at) == 2 && at > 0)
            {
                gAs.low = low;
                gAs.high = high;
                snprintf(gText, sizeof gText, "%s", line + 3 + at);
            }
            pthread_mutex_unlock(&gTextLock);
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_AS, 0);
        }
        else if (strcmp(line, "chan") == 0)
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_CHAN, 0);
        else if (strncmp(line, "connect-as ", 11) == 0)
        {
            unsigned pid = 0, master = 0, sub = 0;
            pthread_mutex_lock(&gTextLock);
            if (sscanf(line + 11, "%u %u %u", &pid, &master, &sub) == 3)
            {
                gConnectAs.pid = pid;
                gConnectAs.masterChid = master;
                gConnectAs.subChid = sub;
                gConnectAs.nd = 0;
            }
            pthread_mutex_unlock(&gTextLock);
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_CONNECT_AS, 0);
        }
        else if (strncmp(line, "set ", 4) == 0)
            DSIPostInternalEvent(serverChid(), idOf(&gServer.objectId), 0, EV_SET, atoi(line + 4));
        else if (strcmp(line, "count") == 0)
            DSISendInternalEvent(serverChid(), idOf(&gServer.objectId), 0, EV_COUNT, 0);
        else if (strcmp(line, "reattach") == 0)
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_REATTACH, 0);
        else if (strcmp(line, "register") == 0)
            DSIPostInternalEvent(serverChid(), idOf(&gServer.objectId), 0, EV_REGISTER, 0);
        else if (strncmp(line, "storm ", 6) == 0)
        {
            if (gHasServer)
                DSIPostInternalEvent(serverChid(), idOf(&gServer.objectId), 0, EV_STORM, atoi(line + 6));
            if (gHasClient)
                DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_STORM, atoi(line + 6));
        }
        else if (strncmp(line, "burst ", 6) == 0)
            DSIPostInternalEvent(clientChid(), idOf(&gClient.objectId), 0, EV_BURST, atoi(line + 6));
        else if (strcmp(line, "quit") == 0)
            break;
    }
    if (gUseConn)
        DSIConnection_Stop(&gConn, 42);
    else if (gHasServer)
        DSIServerStop(&gServer, 43);
    else
        DSIClientStop(&gClient, 44);
    return NULL;
}

static void onExitServer(DSIServerContext* ctx)
{
    (void)ctx;
    printf("server exit\n");
}

static void onExitClient(DSIClientContext* ctx)
{
    (void)ctx;
    printf("client exit\n");
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 2 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)
    {
        fprintf(stderr, "usage: svclink_c_peer server|client|both [conn]\n");
        return argc < 2 ? 2 : 0;
    }
    gHasServer = strcmp(argv[1], "server") == 0 || strcmp(argv[1], "both") == 0;
    gHasClient = strcmp(argv[1], "client") == 0 || strcmp(argv[1], "both") == 0;
    gUseConn = strcmp(argv[1], "both") == 0 || (argc > 2 && strcmp(argv[2], "conn") == 0);
    if (!gHasServer && !gHasClient)
    {
        fprintf(stderr, "svclink_c_peer: unknown mode '%s'\n", argv[1]);
        return 2;
    }
    DSIInit();
    DSIServerInit(&gServer, "Echo", "Test", 1, 0);
    gServer.attributeWriter = writeAttr;
    gServer.request = onRequest;
    gServer.responseId = responseOf;
    gServer.internalEvent = serverEventCb;
    gServer.exit = onExitServer;
    DSIClientInit(&gClient, "Echo", "Test", 1, 0);
    gClient.connected = onConnected;
    gClient.disconnected = onDisconnected;
    gClient.response = onResponse;
    gClient.internalEvent = clientEventCb;
    gClient.exit = onExitClient;

    int rc;
    pthread_t input;
    if (gUseConn)
    {
        DSIConnection_Init(&gConn);
        if (gHasServer)
            DSIConnection_AddServer(&gConn, &gServer);
        if (gHasClient)
            DSIConnection_AddClient(&gConn, &gClient);
        pthread_create(&input, NULL, inputThread, NULL);
        printf("ready\n");
        rc = DSIConnection_Start(&gConn);
        DSIConnection_DeInit(&gConn);
    }
    else
    {
        pthread_create(&input, NULL, inputThread, NULL);
        printf("ready\n");
        rc = gHasServer ? DSIServerRun(&gServer) : DSIClientRun(&gClient);
    }
    /* the input thread may still be inside the library after its stop
     * request: the process must not end under it */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    if (pthread_timedjoin_np(input, NULL, &until) != 0)
        pthread_detach(input);
    printf("exit %d\n", rc);
    DSIServerFree(&gServer);
    DSIClientFree(&gClient);
    return 0;
}
