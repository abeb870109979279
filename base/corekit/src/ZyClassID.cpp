#include <corekit/ZyClassID.hpp>

const CZyClassID IZyRuntimeInfo::sClassID("IZyRuntimeInfo");

void* IZyRuntimeInfo::castToPtr(const CZyClassID& id)
{
    return &id == &sClassID ? this : nullptr;
}
