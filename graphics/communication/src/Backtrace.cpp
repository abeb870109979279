/*
 * Logs the call stack of the calling thread, one line a frame. The frames are collected first,
 * then resolved and formatted one by one in a static buffer shared by all threads, so a lock is
 * held until the last line is logged.
 */
#include <communication/Backtrace.hpp>
#include <communication/Logging.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace communication
{

char Backtrace::sm_buffer[Backtrace::kBufferSize];

namespace
{
// One dump at a time writes the shared buffer.
std::mutex g_bufferLock;
} // namespace

void Backtrace::dump()
{
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    std::lock_guard<std::mutex> lock(g_bufferLock);
    COMM_LOG("[communication::Backtrace] pid = %lu, tid = %d:", (unsigned long)getpid(), (int)gettid());
    for (int i = 0; i < count; ++i)
    {
        const uintptr_t address = reinterpret_cast<uintptr_t>(frames[i]);
        Dl_info info;
        // dladdr can find the library and still no symbol, so dli_sname is tested separately.
        if (dladdr(frames[i], &info) && info.dli_fname)
        {
            if (info.dli_sname)
            {
                // The offset counts from the symbol's start: 0x1050 in a symbol at 0x1000 prints
                // +0x50.
                snprintf(sm_buffer, sizeof sm_buffer, "0x%" PRIxPTR " %s(%s+0x%" PRIxPTR ")", address, info.dli_fname,
                         info.dli_sname, address - reinterpret_cast<uintptr_t>(info.dli_saddr));
            }
            else
            {
                snprintf(sm_buffer, sizeof sm_buffer, "0x%" PRIxPTR " %s", address, info.dli_fname);
            }
        }
        else
        {
            snprintf(sm_buffer, sizeof sm_buffer, "0x%" PRIxPTR, address);
        }
        COMM_LOG("%s", sm_buffer);
    }
}

} // namespace communication
