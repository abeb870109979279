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
