#include <tapclient/ZyTraceScopeDef.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyString.hpp>

#include <cstdio>
#include <cstring>

CZyTraceScopeDef::CZyTraceScopeDef(const char* scope, const char* point)
{
    init(scope, point, 0, ZyTraceMedia::TRACE_CLIENT);
}

CZyTraceScopeDef::CZyTraceScopeDef(const char* scope, const char* point, unsigned char level)
{
    init(scope, point, level, ZyTraceMedia::TRACE_CLIENT);
}

CZyTraceScopeDef::CZyTraceScopeDef(const char* scope, const char* point, unsigned char level, unsigned char media)
{
    init(scope, point, level, media);
}

CZyTraceScopeDef::CZyTraceScopeDef(SDummyTag, const char* name)
    : mScopeName(name), mPointName(name), mLevel(0), mMedia(ZyTraceMedia::TRACE_CLIENT), mAuxiliary(0), mState(0),
      mIndex(0), mEffectiveLevel(0), mEnableMask(0)
{
}

void CZyTraceScopeDef::init(const char* scope, const char* point, unsigned char level, unsigned char media)
{
    mScopeName = scope;
    mPointName = point;
    mLevel = level;
    mMedia = media;
    mAuxiliary = 0;
    mState = 0;
    mIndex = 0;
    mEffectiveLevel = 0;
    mEnableMask = 0;
    CZyTraceScopeManager* manager = CZyTraceScopeManager::getInstance();
    mIndex = manager->add(*this); // and enabled unless the manager is silent
}

CZyTraceScopeDef::~CZyTraceScopeDef()
{
    mIndex = 0;
    CZyTraceScopeManager* manager = CZyTraceScopeManager::getExistingInstance();
    if (manager != nullptr)
    {
        manager->remove(*this);
    }
}

CZyString CZyTraceScopeDef::getScopeName() const
{
    if (mScopeName == nullptr)
    {
        return CZyString();
    }
    if (mPointName == nullptr)
    {
        return CZyString(mScopeName);
    }
    const unsigned n = getScopeNameLength() + 1;
    char stackBuffer[512];
    char* buffer = n <= sizeof stackBuffer ? stackBuffer : new char[n];
    snprintf(buffer, n, "%s_%s", mScopeName, mPointName);
    CZyString result(buffer);
    if (buffer != stackBuffer)
    {
        delete[] buffer;
    }
    return result;
}

int CZyTraceScopeDef::getScopeName(char* buffer, unsigned size) const
{
    if (!ZY_ASSERT(buffer != nullptr) || !ZY_ASSERT(mScopeName != nullptr))
    {
        return 0;
    }
    if (mPointName != nullptr)
    {
        return snprintf(buffer, size, "%s_%s", mScopeName, mPointName);
    }
    return snprintf(buffer, size, "%s", mScopeName);
}

unsigned CZyTraceScopeDef::getScopeNameLength() const
{
    unsigned n = mScopeName != nullptr ? static_cast<unsigned>(strlen(mScopeName)) : 0;
    if (mPointName != nullptr)
    {
        n += 1 + static_cast<unsigned>(strlen(mPointName));
    }
    return n;
}

extern "C" int isFlagSet(const void* def, int mask)
{
    return def != nullptr && (static_cast<const CZyTraceScopeDef*>(def)->getEffectiveLevel() & mask) != 0 ? 1 : 0;
}

extern "C" int isMessageActive(const void* def)
{
    return isFlagSet(def, ZyTraceLevel::MESSAGE);
}

extern "C" int isWarningActive(const void* def)
{
    return isFlagSet(def, ZyTraceLevel::WARNING);
}

extern "C" int isErrorActive(const void* def)
{
    return isFlagSet(def, ZyTraceLevel::ERROR);
}

extern "C" int isBlockActive(const void* def)
{
    return isFlagSet(def, ZyTraceLevel::EXIT);
}

extern "C" void* createScopeDef(const char* scope, const char* point)
{
    if (scope == nullptr)
    {
        return nullptr;
    }
    return new CZyTraceScopeDef(scope, point);
}
