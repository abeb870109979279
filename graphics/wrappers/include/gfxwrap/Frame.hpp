// The frame every graphics API wrapper shares: who this process is, the real
// library and its entry points, and the guard that reports calls of two
// threads that overlap.
#pragma once

#include <communication/DynLib.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gfxwrap
{

// The kernel's id of the calling thread.
int threadId();

// One entry point to resolve: its name and where its address goes.
struct Entry
{
    const char* name;
    void** slot;
};

// How a wrapper words its load-time lines.
enum class InitStyle
{
    BuildDate, // "[tag] pid = %lu:%s init, build date = ..." and an "init load" line
    Plain,     // "[tag] pid = %lu:%s init" and an "init load" line
    Gles       // no "init load", "pid = %lu: init complete", no "ERROR" on a failed open
};

class Frame
{
public:
    // tag: the log tag; collisionTag: the first field of the collision line.
    Frame(const char* tag, const char* collisionTag);

    // Load time: finds the process, opens path and resolves the entries in
    // order. False when the real library could not be opened.
    bool init(const char* path, const Entry* entries, size_t count, InitStyle style, const char* buildDate = "",
              const char* buildTime = "");
    // The unload line.
    void destroy();

    unsigned long pid() const { return m_pid; }
    void clearPid() { m_pid = 0; }
    const char* name() const { return m_name; }
    const char* tag() const { return m_tag; }
    communication::DynLib& lib() { return *m_lib; }

    // Held for one wrapped call. A diagnostic without a lock: the record's
    // fields are relaxed atomics, so a torn report stays possible.
    class Guard
    {
    public:
        Guard(Frame& frame, const char* function, int line);
        ~Guard() { m_frame.m_busy.store(0, std::memory_order_relaxed); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Frame& m_frame;
    };

private:
    const char* m_tag;
    const char* m_collisionTag;
    unsigned long m_pid = 0;
    char m_name[256] = {};
    // Never destroyed: the real library stays loaded until the process ends,
    // so what callers got from it through the wrapper stays valid.
    alignas(communication::DynLib) unsigned char m_libStorage[sizeof(communication::DynLib)];
    communication::DynLib* m_lib;
    std::atomic<uint8_t> m_busy{0};
    std::atomic<const char*> m_function{""};
    std::atomic<unsigned long> m_thread{0};
};

// The leading decimal number of text (at most size bytes, which need not be
// terminated); false when it does not start with a digit.
bool leadingNumber(const char* text, size_t size, uint32_t& number);

// The API's failure value for an entry point that was not resolved.
template <typename R> inline R failValue()
{
    if constexpr (!std::is_void_v<R>)
    {
        return R{};
    }
}

} // namespace gfxwrap
