// A dump of the calling thread's stack to the log.
#pragma once

#include <cstddef>

namespace communication
{

class Backtrace
{
public:
    static constexpr int kMaxFrames = 64;
    static constexpr size_t kBufferSize = 65536;

    // Logs the process and thread, then one line per return address.
    static void dump();

    static char sm_buffer[kBufferSize];
};

} // namespace communication
