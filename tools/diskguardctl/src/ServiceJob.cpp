#include "ServiceJob.hpp"

#include "CommonHelpers.hpp"

#include <svclink/DSI.hpp>
#include <svclink/DSIClient.hpp>

namespace DGCTypes
{
const char* safeModeName(uint32_t state)
{
    static const char* const names[] = {"SAFEMODE_STATE_UNKNOWN", "SAFEMODE_STATE_DISABLED", "SAFEMODE_STATE_ENABLED"};
    return names[state <= SAFEMODE_STATE_ENABLED ? state : 0];
}
const char* powerStateName(uint32_t state)
{
    static const char* const names[] = {"HDD_POWER_STATE_UNKNOWN", "HDD_POWER_OFF", "HDD_POWER_ON"};
    return names[state <= HDD_POWER_ON ? state : 0];
}
const char* resultName(uint32_t result)
{
    static const char* const names[] = {"RESULT_UNKNOWN", "RESULT_SUCCESS", "RESULT_FAILED", "RESULT_FAILED_EINVAL"};
    return names[result <= RESULT_FAILED_EINVAL ? result : 0];
}
const char* connectionName(bool connected)
{
    return connected ? "AVAILABLE" : "NOT AVAILABLE";
}
const char* stateName(const char* const* names, unsigned count, unsigned state)
{
    return state < count ? names[state] : "!!UNKNOWN!!";
}
} // namespace DGCTypes

void dispatchInternalEvent(int event, void* data)
{
    if (event != kInternalEventCode || !data)
        return;
    SInternalEventRecord* record = static_cast<SInternalEventRecord*>(data);
    bool const posted = record->mode == SInternalEventRecord::MODE_POSTED;
    if (record->consumer)
        record->consumer->onInternalEvent(record->value1, record->value2, !posted);
    if (posted)
        delete record;
}

namespace
{
// The client's own entry: the connection hands the record to its
// processInternalEvent on the dispatch thread.
int sendOrPost(CDSIClient& client, SInternalEventRecord* record, bool wait)
{
    CDSIConnection* const c = client.getDSIConnection();
    if (!c)
        return -1;
    int const id = static_cast<int>(client.getId());
    return wait ? c->sendInternalEvent(DSI::PULSE_INTERNAL_EVENT_CLIENT, id, kInternalEventCode, record)
                : c->postInternalEvent(DSI::PULSE_INTERNAL_EVENT_CLIENT, id, kInternalEventCode, record);
}
} // namespace

void callOnServiceThread(CJobContext& context, CDSIClient& client, IInternalEventConsumer& consumer, uint32_t value1,
                         uint32_t value2)
{
    if (context.isServiceThread())
    {
        consumer.onInternalEvent(value1, value2, true);
        return;
    }
    SInternalEventRecord record{SInternalEventRecord::MODE_WAITED, value1, value2, &consumer};
    if (sendOrPost(client, &record, true) != 0)
        DGC_FATAL(CommonHelpers::EXIT_FATAL_BUG, "sendInternalEvent() failed\n");
}

CServiceJob::CServiceJob(const CLInput::SCLInput& input, const char* name, uint32_t timeoutMs)
    : m_name(name), m_timeout(timeoutMs), m_context(input)
{
}

CServiceJob::~CServiceJob() {}

namespace
{
// The time-out notification on the dispatch thread: a posted record.
class CTimeoutNotification : public CDSIGenericFunction
{
public:
    explicit CTimeoutNotification(IInternalEventConsumer& job) : m_job(job) {}
    void operator()() override
    {
        dispatchInternalEvent(kInternalEventCode,
                              new SInternalEventRecord{SInternalEventRecord::MODE_POSTED, 0, 0, &m_job});
    }

private:
    IInternalEventConsumer& m_job;
};
} // namespace

void CJobContext::stop()
{
    {
        std::lock_guard<std::mutex> l(m_runningMutex);
        m_running = false;
    }
    m_connection.stop(0);
}

void CJobContext::setRunning(bool running)
{
    std::lock_guard<std::mutex> l(m_runningMutex);
    m_running = running;
}

bool CJobContext::enqueue(CDSIGenericFunction* f)
{
    std::lock_guard<std::mutex> l(m_runningMutex);
    return m_running && m_connection.enqueueGenericFunction(f);
}

void CServiceJob::loopReady(void* self)
{
    static_cast<CServiceJob*>(self)->m_context.setRunning(true);
}

void CServiceJob::run()
{
    m_context.setServiceThread();
    createWorker(m_context);
    const TZyVector<CDSIClient*>& clients = m_context.clients();
    for (size_t i = 0; i < clients.size(); ++i)
        m_context.connection().add(*clients[i]);
    m_context.connection().start(&CServiceJob::loopReady, this);
    m_context.setRunning(false); // a loop that ended by itself
    for (size_t i = 0; i < clients.size(); ++i)
        m_context.connection().remove(*clients[i]);
    deleteWorker();
}

// From the job manager's thread: handed to the dispatch thread, whichever
// clients the job has.
void CServiceJob::notifyTimeout()
{
    // Without a loop to take it, the job manager's grace time decides.
    CTimeoutNotification* f = new CTimeoutNotification(*this);
    if (!m_context.enqueue(f))
        delete f;
}

void CServiceJob::onInternalEvent(uint32_t, uint32_t, bool)
{
    if (hasWorker())
        onTimeout();
}
