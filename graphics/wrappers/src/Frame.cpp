#include <gfxwrap/Frame.hpp>

#include <communication/Logging.h>
#include <communication/ScreenWindowDirIterator.hpp>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <new>

namespace gfxwrap
{

namespace
{
// The kernel's id, asked once per thread: every wrapped call needs it.
thread_local int t_tid = 0;

void forgetTid()
{
    t_tid = 0; // a forked child's thread has an id of its own
}

const int g_atfork = pthread_atfork(nullptr, nullptr, forgetTid);
} // namespace

int threadId()
{
    (void)g_atfork;
    if (t_tid == 0)
    {
        t_tid = static_cast<int>(syscall(SYS_gettid));
    }
    return t_tid;
}

Frame::Frame(const char* tag, const char* collisionTag)
    : m_tag(tag), m_collisionTag(collisionTag), m_lib(new (m_libStorage) communication::DynLib())
{
}

bool Frame::init(const char* path, const Entry* entries, size_t count, InitStyle style, const char* buildDate,
                 const char* buildTime)
{
    m_pid = static_cast<unsigned long>(getpid());
    communication::getPidNameForId(m_pid, m_name, sizeof m_name);
    if (style == InitStyle::BuildDate)
    {
        COMM_LOG("[%s] pid = %lu:%s init, build date = %s %s", m_tag, m_pid, m_name, buildDate, buildTime);
    }
    else
    {
        COMM_LOG("[%s] pid = %lu:%s init", m_tag, m_pid, m_name);
    }
    m_lib->open(path);
    if (!m_lib->isOpen())
    {
        const char* why = m_lib->error() ? m_lib->error() : "";
        if (style == InitStyle::Gles)
        {
            COMM_ERROR("[%s] pid = %lu:%s %s: %s", m_tag, m_pid, m_name, path, why);
        }
        else
        {
            COMM_ERROR("[%s] pid = %lu:%s ERROR %s: %s", m_tag, m_pid, m_name, path, why);
        }
        return false;
    }
    COMM_LOG("[%s] pid = %lu: loaded %s", m_tag, m_pid, path);
    if (style != InitStyle::Gles)
    {
        COMM_LOG("[%s] pid = %lu, init load", m_tag, m_pid);
    }
    for (size_t i = 0; i < count; ++i)
    {
        *entries[i].slot = m_lib->loadFunc(entries[i].name);
        if (!*entries[i].slot)
        {
            // Standard error too: the process may not have its logging set up.
            fprintf(stderr, "[%s] pid=%llu ERROR: %s %s: %s\n", path, static_cast<unsigned long long>(m_pid),
                    "lib_init", entries[i].name, m_lib->error() ? m_lib->error() : "");
        }
    }
    if (style == InitStyle::Gles)
    {
        COMM_LOG("[%s] pid = %lu: init complete", m_tag, m_pid);
    }
    else
    {
        COMM_LOG("[%s] pid = %lu, init complete", m_tag, m_pid);
    }
    return true;
}

void Frame::destroy()
{
    COMM_LOG("[%s] pid = %lu: destroy", m_tag, m_pid);
}

Frame::Guard::Guard(Frame& frame, const char* function, int line) : m_frame(frame)
{
    const int tid = threadId();
    if (frame.m_busy.load(std::memory_order_relaxed) &&
        frame.m_thread.load(std::memory_order_relaxed) != static_cast<unsigned long>(tid))
    {
        COMM_ERROR("[%s::%s:%d] ERROR: thread collision pid = %d, tid = %d with [%s] tid = %lu", frame.m_collisionTag,
                   function, line, static_cast<int>(frame.m_pid), tid, frame.m_function.load(std::memory_order_relaxed),
                   frame.m_thread.load(std::memory_order_relaxed));
    }
    frame.m_function.store(function, std::memory_order_relaxed);
    frame.m_thread.store(static_cast<unsigned long>(tid), std::memory_order_relaxed);
    frame.m_busy.store(1, std::memory_order_relaxed);
}

bool leadingNumber(const char* text, size_t size, uint32_t& number)
{
    if (!text || size == 0 || text[0] < '0' || text[0] > '9')
    {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > UINT32_MAX)
        {
            return false;
        }
    }
    number = static_cast<uint32_t>(value);
    return true;
}

} // namespace gfxwrap
