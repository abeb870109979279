#ifndef COREKIT_ZYCOUNTINGSEMAPHORE_HPP
#define COREKIT_ZYCOUNTINGSEMAPHORE_HPP

#include <corekit/ZySemaphoreAccess.hpp>

class CZyCountingSemaphore
{
public:
    CZyCountingSemaphore(int initial, int maximum) : CZyCountingSemaphore(initial, maximum, false) {}
    CZyCountingSemaphore(int initial, int maximum, bool processShared) : mHandle(ZyOSTypes::sInvalidSemHandle)
    {
        ZySemaphoreAccess::create(mHandle, initial, maximum, processShared);
    }
    ~CZyCountingSemaphore() { ZySemaphoreAccess::destroy(mHandle); }

    CZyCountingSemaphore(const CZyCountingSemaphore&) = delete;
    CZyCountingSemaphore& operator=(const CZyCountingSemaphore&) = delete;

    bool lock(int timeoutMs = -1) { return ZySemaphoreAccess::lock(mHandle, timeoutMs); }
    int unlock() { return ZySemaphoreAccess::unlock(mHandle); }

    ZyOSTypes::SEMHANDLE& getHandle() { return mHandle; }

private:
    ZyOSTypes::SEMHANDLE mHandle;
};

#endif
