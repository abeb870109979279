// What the jobs share: the mapped values with their names, the internal
// event record by which other threads reach the service thread, and the job
// base that runs one service-interface connection on the job's thread.
#pragma once

#include "CLInput.hpp"
#include "JobControl.hpp"

#include <svclink/DSIConnection.hpp>

#include <corekit/ZyVector.hpp>

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <mutex>

class CDSIClient;

namespace DGCTypes
{
enum ESafeModeState : uint32_t
{
    SAFEMODE_STATE_UNKNOWN = 0,
    SAFEMODE_STATE_DISABLED = 1,
    SAFEMODE_STATE_ENABLED = 2,
};
enum EHddPowerState : uint32_t
{
    HDD_POWER_STATE_UNKNOWN = 0,
    HDD_POWER_OFF = 1,
    HDD_POWER_ON = 2,
};
enum EControlResult : uint32_t
{
    RESULT_UNKNOWN = 0,
    RESULT_SUCCESS = 1,
    RESULT_FAILED = 2,
    RESULT_FAILED_EINVAL = 3,
};
const char* safeModeName(uint32_t state);
const char* powerStateName(uint32_t state);
const char* resultName(uint32_t result);
// "AVAILABLE" or "NOT AVAILABLE".
const char* connectionName(bool connected);
// A name of a job's state table, "!!UNKNOWN!!" outside it.
const char* stateName(const char* const* names, unsigned count, unsigned state);
} // namespace DGCTypes

// The event code of both kinds of internal events.
constexpr int kInternalEventCode = 103;

class IInternalEventConsumer
{
public:
    virtual ~IInternalEventConsumer() {}
    // On the service thread; waited is set when the sender waits for it.
    virtual void onInternalEvent(uint32_t value1, uint32_t value2, bool waited) = 0;
};

struct SInternalEventRecord
{
    enum
    {
        MODE_WAITED = 1, // handed over, the sender waits
        MODE_POSTED = 2, // posted, owned by the receiver
    };
    uint8_t mode;
    uint32_t value1;
    uint32_t value2;
    IInternalEventConsumer* consumer;
};

// The proxies' internal-event handler: calls the record's consumer and
// deletes a posted record.
void dispatchInternalEvent(int event, void* data);

// The connection of one job and the thread it dispatches on.
class CJobContext
{
public:
    explicit CJobContext(const CLInput::SCLInput& input) : m_input(input) {}

    const CLInput::SCLInput& input() const { return m_input; }
    CDSIConnection& connection() { return m_connection; }
    // A controller's proxy; added to the connection when the job runs.
    void registerClient(CDSIClient& client) { m_clients.push_back(&client); }
    const TZyVector<CDSIClient*>& clients() const { return m_clients; }
    void setServiceThread() { m_serviceThread = pthread_self(); }
    bool isServiceThread() const { return pthread_equal(m_serviceThread, pthread_self()) != 0; }
    // Ends the dispatch loop; nothing is queued for it from then on.
    void stop();
    // The loop takes queued functions from now on, or no longer (called on
    // its thread).
    void setRunning(bool running);
    // Queues f for the dispatch thread while the loop runs; false (f not
    // taken) otherwise. Any thread.
    bool enqueue(CDSIGenericFunction* f);

private:
    CLInput::SCLInput m_input;
    CDSIConnection m_connection;
    std::mutex m_runningMutex;
    bool m_running = false;
    TZyVector<CDSIClient*> m_clients;
    pthread_t m_serviceThread{};
};

// A job on one connection: run builds the worker, dispatches until the
// worker stops the connection and deletes it; the time-out notification
// reaches the worker on the service thread.
class CServiceJob : public IJob, public IInternalEventConsumer
{
public:
    CServiceJob(const CLInput::SCLInput& input, const char* name, uint32_t timeoutMs);
    ~CServiceJob() override;

    uint32_t getTimeout() const override { return m_timeout; }
    CZyString getName() const override { return m_name; }
    void run() override;
    void notifyTimeout() override;
    void onInternalEvent(uint32_t value1, uint32_t value2, bool waited) override;

protected:
    // Builds the worker with its controllers on context.
    virtual void createWorker(CJobContext& context) = 0;
    virtual void deleteWorker() = 0;
    virtual bool hasWorker() const = 0;
    // The time-out reaction, on the service thread.
    virtual void onTimeout() = 0;

private:
    CZyString m_name;
    uint32_t m_timeout;
    CJobContext m_context;
    static void loopReady(void* self);
};

// A job whose worker (TWorker: constructed on the job's context, with an
// onTimeout()) lives while its connection runs.
template <class TWorker> class TWorkerJob : public CServiceJob
{
public:
    TWorkerJob(const CLInput::SCLInput& input, const char* name, uint32_t timeoutMs)
        : CServiceJob(input, name, timeoutMs)
    {
    }

protected:
    void createWorker(CJobContext& context) override { m_worker.reset(new TWorker(context)); }
    void deleteWorker() override { m_worker.reset(); }
    bool hasWorker() const override { return m_worker != nullptr; }
    void onTimeout() override { m_worker->onTimeout(); }

private:
    std::unique_ptr<TWorker> m_worker;
};

// Hands value1/value2 to consumer on the service thread through client and
// waits for it; on the service thread calls it directly.
void callOnServiceThread(CJobContext& context, CDSIClient& client, IInternalEventConsumer& consumer, uint32_t value1,
                         uint32_t value2);
