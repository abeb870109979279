#ifndef MODEL_ZYMEMORYTRACER_HPP
#define MODEL_ZYMEMORYTRACER_HPP

// Tells an allocation tracer, where one is loaded, which component runs:
// at library load the callback record goes to "memtracer_set_callback".
#include <cstdint>

struct SZyMemoryTracerCallbacks
{
    // The reference of the component that the calling thread runs.
    std::uint32_t (*getCurrentComponentReference)();
    // Its name; null when it has no component information.
    char const* (*getCurrentComponentName)();
};

// What the tracer exports: the record and its size in bytes.
typedef void (*tZyMemoryTracerSetCallback)(SZyMemoryTracerCallbacks const* record, unsigned int size);

class CZyMemoryTracer
{
public:
    CZyMemoryTracer();
    // The record handed to the tracer.
    static SZyMemoryTracerCallbacks const sCallbacks;
};

#endif
