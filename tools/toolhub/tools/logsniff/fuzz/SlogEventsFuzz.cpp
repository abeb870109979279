// Fuzz target of the system-log watcher's event walk: any bytes as one read
// of the event device.
#include <cstdint>
#include <cstring>
#include <vector>

extern "C"
{
#include "../src/SlogEvents.h"
}

namespace
{
int touch(const slog_event* e, void* context)
{
    size_t* sum = static_cast<size_t*>(context);
    if (e->text)
        *sum += strlen(e->text);
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // exactly the words read: anything past them is outside the buffer
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        memcpy(words.data(), data, words.size() * 4);
    size_t sum = 0;
    slog_walk_events(words.data(), words.size(), touch, &sum);
    return 0;
}
