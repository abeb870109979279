#include <communication/Logging.h>
#include <communication/StaticThread.hpp>

#include <semaphore.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace communication
{

namespace
{
// Handed to the new thread, which reports its kernel id before it runs.
struct Start
{
    StaticThread::Function function;
    void* argument;
    pid_t tid;
    sem_t started;
};

// A cancelled thread's frames are unwound without the address sanitizer
// hearing of it: their poisoned red zones would stay on the stack and fault
// the thread's own exit code. Cleared when the outermost frame unwinds.
struct UnwoundStack
{
#if defined(__SANITIZE_ADDRESS__)
    ~UnwoundStack()
    {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
        {
            return;
        }
        void* low = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        char* const here = static_cast<char*>(__builtin_frame_address(0));
        if (low && here > static_cast<char*>(low))
        {
            __asan_unpoison_memory_region(low, static_cast<size_t>(here - static_cast<char*>(low)));
        }
    }
#endif
};

void* trampoline(void* p)
{
    [[maybe_unused]] UnwoundStack unwound;
    Start* start = static_cast<Start*>(p);
    const StaticThread::Function function = start->function;
    void* const argument = start->argument;
    start->tid = gettid();
    sem_post(&start->started); // start belongs to the creator from here on
    return function(argument);
}
} // namespace

StaticThread StaticThread::self()
{
    StaticThread t;
    t.m_thread = pthread_self();
    t.m_tid = gettid();
    t.m_valid = true;
    return t;
}

bool StaticThread::create(Function function, void* argument)
{
    Start start{function, argument, 0, {}};
    sem_init(&start.started, 0, 0);
    pthread_t thread;
    const int err = pthread_create(&thread, nullptr, trampoline, &start);
    if (err != 0)
    {
        sem_destroy(&start.started);
        COMM_ERROR("[communication::Thread] ERROR: %d:%s can't create", err, strerror(err));
        return false;
    }
    while (sem_wait(&start.started) != 0 && errno == EINTR)
    {
    }
    sem_destroy(&start.started);
    m_thread = thread;
    m_tid = start.tid;
    m_valid = true;
    COMM_LOG("[communication::Thread] thread pid=%llu, tid=%llu created", (unsigned long long)getpid(),
             (unsigned long long)m_tid);
    return true;
}

void StaticThread::setName(const char* name)
{
    COMM_LOG("[communication::Thread] thread pid=%llu, tid=%llu %s name set", (unsigned long long)getpid(),
             (unsigned long long)m_tid, name ? name : "");
    if (!m_valid || !name)
    {
        return;
    }
    char kernel[16]; // the kernel keeps 15 characters
    snprintf(kernel, sizeof kernel, "%s", name);
    pthread_setname_np(m_thread, kernel);
}

bool StaticThread::join()
{
    if (!m_valid)
    {
        return false;
    }
    char name[64] = {};
    pthread_getname_np(m_thread, name, sizeof name);
    COMM_LOG("[communication::Thread] thread pid=%llu, tid=%llu %s joining...", (unsigned long long)getpid(),
             (unsigned long long)m_tid, name);
    pthread_cancel(m_thread);
    pthread_join(m_thread, nullptr);
    m_valid = false;
    return true;
}

Thread::~Thread()
{
    m_thread.join();
}

} // namespace communication
