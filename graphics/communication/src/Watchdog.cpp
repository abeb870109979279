#include <communication/Logging.h>
#include <communication/Util.hpp>
#include <communication/Watchdog.hpp>

#include <unistd.h>

namespace communication
{

Watchdog::Watchdog()
    : m_mutex(Mutex::Plain, "Watchdog"), m_running(0), m_armed(0), m_timeoutMs(0), m_name(""), m_creator(gettid()),
      m_listener(nullptr)
{
}

Watchdog::Watchdog(uint32_t timeoutMs, const char* name, Listener* listener)
    : m_mutex(Mutex::Plain, name ? name : ""), m_running(1), m_armed(0), m_timeoutMs(timeoutMs),
      m_name(name ? name : ""), m_creator(gettid()), m_listener(listener)
{
    if (!m_thread.create(&Watchdog::run, this))
    {
        m_running = 0;
        return;
    }
    m_thread.setName(m_name);
}

Watchdog::~Watchdog()
{
    terminate();
}

void Watchdog::arm()
{
    MutexLocker lock(m_mutex);
    m_armed = 1;
    m_armTime.restart();
}

void Watchdog::release()
{
    MutexLocker lock(m_mutex);
    m_armed = 0;
}

void Watchdog::stop()
{
    MutexLocker lock(m_mutex);
    m_armed = 0;
    m_running = 0;
}

void Watchdog::terminate()
{
    {
        MutexLocker lock(m_mutex);
        if (!m_running && !m_thread.isValid())
        {
            return;
        }
        m_armed = 0;
        m_running = 0;
    }
    // From the listener, on the watchdog's own thread: it ends when the call returns.
    if (m_thread.isValid() && !pthread_equal(m_thread.id(), pthread_self()))
    {
        m_thread.join();
    }
}

void* Watchdog::run(void* self)
{
    static_cast<Watchdog*>(self)->loop();
    return nullptr;
}

void Watchdog::loop()
{
    for (;;)
    {
        {
            MutexLocker lock(m_mutex);
            if (!m_running)
            {
                return;
            }
        }
        Util::sleepMs(m_timeoutMs);
        uint64_t elapsed = 0;
        {
            MutexLocker lock(m_mutex);
            if (!m_running)
            {
                return;
            }
            if (!m_armed)
            {
                continue;
            }
            elapsed = m_armTime.getDeltaMs();
        }
        if (elapsed <= m_timeoutMs)
        {
            continue;
        }
        COMM_ERROR("[communication::Watchdog] ERROR: timeout occured pid = %lu, tid = %lu, name = %s, time[ms] = %lu",
                   (unsigned long)getpid(), (unsigned long)m_creator, m_name, (unsigned long)elapsed);
        if (m_listener)
        {
            m_listener->timeoutOccured(*this);
        }
    }
}

} // namespace communication
