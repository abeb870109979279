/* Shared inside the library only. */
#ifndef SVCLINK_C_DSI_INTERNAL_H
#define SVCLINK_C_DSI_INTERNAL_H

#include <svclink_c/DSI.h>

#include <pthread.h>

#pragma GCC visibility push(hidden)

#define DSI_LOG(level, type, ...)                                                                                      \
    do                                                                                                                 \
    {                                                                                                                  \
        if (sDSILogLevel >= (level))                                                                                   \
            DSILogMessage((type), (level), __VA_ARGS__);                                                               \
    } while (0)

/* Misuse in a source file: logged, then the caller carries on. */
void DSIAssert(const char* file, int line, const char* what);
#define DSI_ASSERT(file, cond)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
            DSIAssert((file), __LINE__, #cond);                                                                        \
    } while (0)

/* Values other threads read to reach a running loop (stop requests, posted
 * events) while its own thread sets it up or tears it down. */
#define DSI_PUBLISH(field, value) __atomic_store_n(&(field), (value), __ATOMIC_RELEASE)
#define DSI_PUBLISHED(field) __atomic_load_n(&(field), __ATOMIC_ACQUIRE)

/* Closes the cached registry handle when the call on it failed because the
 * registry has gone, so the next call opens it again; nonzero then. Keeps
 * errno. */
int DSISBHandleGone(int handle);

/* The cached registry handle, or -1 when none is open; opens nothing. */
int DSICurrentSBHandle(void);

/* Registry restarts. The registry's path; after a restart: closes a handle
 * that reached the old registry (the next call opens the new one). */
const char* DSIRegistryPath(void);
void DSISBReopenIfGone(void);
/* Pulse of the registry watch on the dispatcher channel: the registry is
 * back after a restart. */
#define DSI_PULSE_REGISTRY_BACK 7
/* A path was attached on this node (a wait for the registry's path). */
#define DSI_PULSE_PATHSPACE 8
/* A registry watch pulsing DSI_PULSE_REGISTRY_BACK to chid of this process
 * (SBUnwatchRegistry ends it); 0 when none could be set (logged). */
int DSIWatchRegistry(int chid);
/* What went with the old registry is made again: the server registers anew
 * (its old party still routes the requests of clients connected before);
 * a waiting client sets its availability notification again, a connected
 * one keeps its connection and sets its disconnect notification at the new
 * registry (a connected client's availability pulse then comes here too). */
void DSIServerRegisterAgain(DSIServerContext* ctx);
/* Parties kept across registry restarts, by their owner (a context): a
 * server's old parties, a re-armed client's party at the new registry. */
void DSIBookParty(const void* owner, SPartyID party, int replace);
int DSIBookHas(const void* owner, uint32_t low);
/* The owner's last booked party into *party, and its entries gone;
 * 0 when it has none (*party unchanged). */
int DSIBookTake(const void* owner, SPartyID* party);
void DSIBookDrop(const void* owner);
int DSIServerHadParty(const DSIServerContext* ctx, uint32_t low);
/* 1 when process pid is the one connected as the client the data request
 * names; else logs the refusal and returns 0. */
int DSIServerSenderIsClient(DSIServerContext* ctx, const DSIStream* stream, int pid);
void DSIClientRearm(DSIClientContext* ctx);

/* call, naming the registry handle h, for calls whose result is not used
 * and whose state went with a gone registry (clears, detaches): made only
 * on an open handle and not again on a new one, so it never waits for a
 * registry that is down. */
#define DSI_SB_ONCE(h, call)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        int h = DSICurrentSBHandle();                                                                                  \
        if (h != -1 && (call) == -1)                                                                                   \
            (void)DSISBHandleGone(h);                                                                                  \
    } while (0)

/* result = call, where call names the registry handle h; made once more on
 * a new handle when the registry behind the old one has gone. */
#define DSI_SB_CALL(result, h, call)                                                                                   \
    do                                                                                                                 \
    {                                                                                                                  \
        int h = DSIGetSBHandle();                                                                                      \
        (result) = (call);                                                                                             \
        if ((result) == -1 && DSISBHandleGone(h))                                                                      \
        {                                                                                                              \
            h = DSIGetSBHandle();                                                                                      \
            (result) = (call);                                                                                         \
        }                                                                                                              \
    } while (0)

/* ---- sends of a run loop's thread (DSILoop.c) ---- */

/* One send of DSITimedSend's. */
typedef struct DSISendJob
{
    DSIStream* stream;
    const DSIChannel* peer;
    int command;
    uint32_t clientLow;
    uint32_t clientHigh;
    uint32_t serverLow;
    uint32_t serverHigh;
    const DSIEventInfo* info;
    int timeoutMs;
} DSISendJob;

/* The send itself, on the calling thread (DSIStream.c). */
int DSISendNow(const DSISendJob* job);
/* The receive itself, without what the loop has queued (DSIStream.c). */
int DSIReceiveNow(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs);

/* A run loop's thread receives on own and answers messages of
 * answeredCommand with an empty reply as it receives them. Its sends then
 * go by a helper thread while it keeps receiving, so that a peer sending to
 * it at the same time is not left waiting on it, nor it on the peer. */
void DSILoopEnter(const DSIChannel* own, uint32_t answeredCommand);
/* Ends it: what was received and not yet taken is answered with an error. */
void DSILoopLeave(void);
/* Whether the calling thread runs a loop. */
int DSILoopActive(void);
int DSILoopSend(const DSISendJob* job);
/* The oldest message received during a send, as DSIReceive gives it, or
 * DSI_RCVID_NONE. */
#define DSI_RCVID_NONE (-3)
int DSILoopTake(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info);
/* The receive id of a message answered already as it was received. */
#define DSI_RCVID_ANSWERED (-2)
/* Answers a data message with an empty reply unless that was done. */
void DSIAnswer(int rcvid);

int DSICriticalSectionInit(pthread_mutex_t* mutex);
/* Priority of the calling thread, for pulses. */
int DSICurrentPriority(void);
/* Answers a message with the connect information of this process. */
void DSIReplyConnectInfo(int receiveId, const DSIChannel* own, uint32_t peerNd);
int DSIPartyEqual(SPartyID a, SPartyID b);
int DSIPartyIsSet(SPartyID a);
void DSIConnectionLockServers(DSIConnection* connection);
void DSIConnectionUnlockServers(DSIConnection* connection);

#pragma GCC visibility pop

#endif
