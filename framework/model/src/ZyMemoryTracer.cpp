// The hook of an allocation tracer: found at run time by its symbol, never
// linked.
#include <model/ZyComponent.hpp>
#include <model/ZyMemoryInfo.hpp>
#include <model/ZyMemoryTracer.hpp>

#include <dlfcn.h>

namespace
{
char const* currentComponentName()
{
    CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
    return info == CZyComponentInfo::getNull() ? nullptr : info->getName();
}
} // namespace

SZyMemoryTracerCallbacks const CZyMemoryTracer::sCallbacks = {&CZyComponent::getCurrentComponentReference,
                                                              &currentComponentName};

namespace
{
CZyMemoryTracer const sMemoryTracer;
} // namespace

CZyMemoryTracer::CZyMemoryTracer()
{
    if (!haveDynamicLibc())
    {
        return;
    }
    void* const symbol = dlsym(RTLD_DEFAULT, "memtracer_set_callback");
    if (symbol != nullptr)
    {
        reinterpret_cast<tZyMemoryTracerSetCallback>(symbol)(&sCallbacks, sizeof(SZyMemoryTracerCallbacks));
    }
}
