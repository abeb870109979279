// Thread control blocks: the threads of the process that take TCB events,
// and the services that keep a context on each of them.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What a thread offers the controller for events addressed to it.
class IHMTCBEventSink
{
public:
    virtual ~IHMTCBEventSink() {}
    virtual int sendTCBEvent(void* consumer, void* data) = 0;
    virtual int sendTCBEventInlined(void* consumer, const void* data, int size) = 0;
};

class CHMTCBController;

// A service with a context on every attached thread.
class CHMTCBService
{
public:
    explicit CHMTCBService(const char* name) : mName(name) {}
    // On the target thread, for every TCB event addressed to the service.
    virtual void handleTCBEvent(void* data, bool isCopy) = 0;
    virtual ~CHMTCBService() {}
    virtual void* tcbAllocContext(uint8_t tcbId) = 0;
    virtual void tcbFreeContext(void* context) = 0;

    const char* name() const { return mName; }
    uint8_t serviceId() const { return mServiceId; }
    bool isRegistered() const { return mRegistered != 0; }

private:
    friend class CHMTCBController;
    CHMTCBController* mController = nullptr;
    const char* mName;
    uint8_t mServiceId = 255;
    uint8_t mRegistered = 0;
};

class CHMTCBController
{
public:
    enum
    {
        MAX_THREADS = 20,
        MAX_SERVICES = 126,
    };

    struct SThreadContext
    {
        char name[64];
        IHMTCBEventSink* sink;
        std::vector<void*> serviceList;
        uint8_t tcbId;
    };

    // The process's controller, made on first use and never destroyed.
    static CHMTCBController& instance();

    // 0, 17 for a name registered already, 22 without a name, with all
    // service ids taken or once a thread has attached.
    int registerService(CHMTCBService* service);
    // On the thread itself.
    void attachThread(const char* name, IHMTCBEventSink* sink);
    // nullptr: the calling thread.
    void doDetachThread(SThreadContext* context);
    // The calling thread's context of a service, or nullptr.
    void* getContext(uint8_t serviceId);
    // The calling thread's TCB id, or -1 when it is not attached.
    int currentTcbId();
    // A TCB event with a copy of data for the service on thread tcbId: 1 sent, 0 ignored.
    int doSendEventInlined(uint8_t tcbId, CHMTCBService* service, const void* data, int size);

    int threadsCount();
    int servicesCount();

    // Back to a fresh controller; only while no thread is attached (tests).
    void resetForTests();

private:
    CHMTCBController();
    static void threadEnded(void* context);
    void lockOrDie();
    void unlockOrDie();

    pthread_mutex_t mMutex;
    pthread_key_t mKey;
    int mState = 0;
    std::vector<SThreadContext*> mThreadList;
    std::vector<CHMTCBService*> mServiceList;
};
