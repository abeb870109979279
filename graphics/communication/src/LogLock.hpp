// The logging lock, for code of the library that logs several lines as one
// block or uses the shared text buffer.
#pragma once

#include <cstddef>

namespace communication
{
namespace detail
{

constexpr size_t kLogBufferSize = 4096;

class LogLock
{
public:
    LogLock();
    ~LogLock();
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    // The 4096-byte text buffer, while the lock is held.
    char* buffer();
    // Logs line as text (notice), while the lock is held.
    void text(const char* line);
};

} // namespace detail
} // namespace communication
