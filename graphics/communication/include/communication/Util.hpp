// Small helpers: sleeping, waiting for a path, dumping memory to the log.
#pragma once

#include <cstddef>
#include <cstdint>

namespace communication
{

class Util
{
public:
    // Longest name that isReady looks up.
    static constexpr size_t kMaxReadyName = 58;

    // True when the sleep completed.
    static bool sleepMs(uint32_t ms);
    // True when "/dev/<name>" exists (a served path or a file of the node).
    static bool isReady(const char* name);
    // Returns once path exists, checking every 10 ms; callers bound it where needed.
    static void waitFor(const char* path);
    // Logs length bytes as hexadecimal text, 16 bytes a line after prefix.
    static void dumpMem(const char* prefix, const void* data, size_t length);
};

} // namespace communication
