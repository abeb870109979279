// Stand-in of an allocation tracer: keeps the callback record that the
// framework hands over at its load, for the tests to call.
#include <model/ZyMemoryTracer.hpp>

namespace
{
// Plain data: written by the framework's load, possibly before this
// library's own initialisation.
SZyMemoryTracerCallbacks const* spRecord;
unsigned int sSize;
unsigned int sCalls;
} // namespace

extern "C" __attribute__((visibility("default"))) void memtracer_set_callback(SZyMemoryTracerCallbacks const* record,
                                                                              unsigned int size)
{
    spRecord = record;
    sSize = size;
    ++sCalls;
}

extern "C" __attribute__((visibility("default"))) SZyMemoryTracerCallbacks const*
memtracer_test_record(unsigned int* size, unsigned int* calls)
{
    *size = sSize;
    *calls = sCalls;
    return spRecord;
}
