#ifndef DEMO_DEMOPING_HPP
#define DEMO_DEMOPING_HPP

// The demo pair's interface "demo.Ping" 1.0: the request carries a sequence
// number, the response gives it back. Shared by demo-server and demo-client.
#include <svclink/DSIConnection.hpp>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace demo
{
char const* const sInterface = "Ping";
char const* const sRole = "demo";
unsigned const REQ_PING = 0u;
unsigned const RSP_PING = 0x80000000u;

inline void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(char const* format, ...)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs a function once in the connection's thread.
class Job : public CDSIGenericFunction
{
public:
    explicit Job(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};

// SIGINT and SIGTERM, blocked in every thread, stop the connection: call
// before the first thread starts.
inline void stopOnSignal(CDSIConnection& connection)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(
        [set, &connection]
        {
            int sig = 0;
            sigwait(&set, &sig);
            connection.stop(0);
        })
        .detach();
}
} // namespace demo

#endif
