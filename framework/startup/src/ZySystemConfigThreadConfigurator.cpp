#include <startup/ZyGeneratedConfig.hpp>
#include <startup/ZySystemConfigThreadConfigurator.hpp>

#include <model/ZyComponent.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstring>
#include <new>

namespace
{
char const* const kSource = "CZySystemConfigThreadConfigurator";
}

CZySystemConfigThreadConfigurator::CZySystemConfigThreadConfigurator() : mpCache(nullptr), mCount(0)
{
    std::uint32_t count = 0;
    ZySystemConfig::getThreadNames(count);
    if (count != 0u)
    {
        mpCache = new (std::nothrow) SEntry[count];
        if (mpCache != nullptr)
        {
            std::memset(mpCache, 0, count * sizeof(SEntry));
            mCount = count;
        }
    }
}

CZySystemConfigThreadConfigurator::~CZySystemConfigThreadConfigurator()
{
    delete[] mpCache;
}

unsigned short CZySystemConfigThreadConfigurator::configureThread(char const* name)
{
    CZyThreadParam const* const param = ZySystemConfig::getThreadParam(name);
    if (param == nullptr)
        return CZyThread::INVALID_CONTEXT_ID;
    unsigned short const contextId = param->getContextID();
    if (mpCache == nullptr)
        return contextId;
    if (contextId >= mCount)
    {
        doAssert(__LINE__, kSource, nullptr);
        return contextId;
    }
    SEntry& entry = mpCache[contextId];
    if (entry.valid == 0u)
    {
        entry.param = param->getParams();
        entry.valid = 1u;
    }
    return contextId;
}

ZyOSTypes::SZyThreadParam const* CZySystemConfigThreadConfigurator::getThreadParam(unsigned short contextId)
{
    if (contextId == CZyThread::INVALID_CONTEXT_ID)
        return nullptr;
    if (mpCache != nullptr && contextId < mCount && mpCache[contextId].valid != 0u)
        return &mpCache[contextId].param;
    doAssert(__LINE__, kSource, nullptr);
    return nullptr;
}

char const* CZySystemConfigThreadConfigurator::getMappedThreadName(char const* name)
{
    return CZyComponentInfo::getCurrent()->getMappedWorkerThreadName(name);
}
