#include <startup/ZyGeneratedConfig.hpp>

#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstring>
#include <new>

CZyTraceScopeDef gsTraceServerScopeDef_framework_core_oswrapper_ZySystemConfig_getThreadParam(
    "framework_core_oswrapper_ZySystemConfig", "getThreadParam");

namespace ZyStartup
{
CZyThreadParamTable::CZyThreadParamTable(SZyThreadRow const* rows, unsigned int count, char const* source)
    : mpParams(nullptr), mCount(0), mpSource(source)
{
    if (rows == nullptr || count == 0u)
        return;
    mpParams = static_cast<CZyThreadParam*>(::operator new(count * sizeof(CZyThreadParam), std::nothrow));
    if (mpParams == nullptr)
        return;
    // Each partition name is looked up once.
    char const** names = new (std::nothrow) char const*[count];
    int* ids = new (std::nothrow) int[count];
    unsigned int known = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        SZyThreadRow const& r = rows[i];
        char const* const partition = r.partition != nullptr ? r.partition : "";
        int id = -1;
        unsigned int k = 0;
        while (names != nullptr && ids != nullptr && k < known && std::strcmp(names[k], partition) != 0)
            ++k;
        if (names != nullptr && ids != nullptr && k < known)
        {
            id = ids[k];
        }
        else
        {
            id = ZyApplication::getAPSPartitionId(partition);
            if (names != nullptr && ids != nullptr)
            {
                names[known] = partition;
                ids[known] = id;
                ++known;
            }
        }
        new (&mpParams[i]) CZyThreadParam(r.contextId, r.watchdogLimit, r.priority, r.stackSize, r.componentRefThread,
                                          r.componentRefIndex, id);
    }
    delete[] names;
    delete[] ids;
    mCount = count;
}

CZyThreadParamTable::~CZyThreadParamTable()
{
    for (unsigned int i = 0; i < mCount; ++i)
        mpParams[i].~CZyThreadParam();
    ::operator delete(mpParams);
}

CZyThreadParam const* CZyThreadParamTable::lookup(char const* name) const
{
    if (name == nullptr)
    {
        doCheapAssert(__LINE__, mpSource);
        return nullptr;
    }
    CZyComponentInfo const* const info = CZyComponentInfo::getCurrent();
    int const position = info->getThreadIndex(name);
    if (position >= 0 && static_cast<unsigned int>(position) < mCount)
        return &mpParams[position];
    if (position < 0)
        doAssert(__LINE__, mpSource, name);
    else
        doAssert(__LINE__, mpSource, nullptr);
    CZyTraceScope const trace(gsTraceServerScopeDef_framework_core_oswrapper_ZySystemConfig_getThreadParam);
    trace.sendFormattedError("Component %s could not create thread %s", info->getName(), name);
    return nullptr;
}
} // namespace ZyStartup
