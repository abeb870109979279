#ifndef COREKIT_ZYBINARYSEMAPHORE_HPP
#define COREKIT_ZYBINARYSEMAPHORE_HPP

// A semaphore of maximum count 1: a signal while signalled is lost.
#include <corekit/ZySemaphoreAccess.hpp>

class CZyBinarySemaphore
{
public:
    explicit CZyBinarySemaphore(bool signalled) : CZyBinarySemaphore(signalled, false) {}
    CZyBinarySemaphore(bool signalled, bool processShared) : mHandle(ZyOSTypes::sInvalidSemHandle)
    {
        ZySemaphoreAccess::create(mHandle, signalled ? 1 : 0, 1, processShared);
    }
    ~CZyBinarySemaphore() { ZySemaphoreAccess::destroy(mHandle); }

    CZyBinarySemaphore(const CZyBinarySemaphore&) = delete;
    CZyBinarySemaphore& operator=(const CZyBinarySemaphore&) = delete;

    bool lock(int timeoutMs = -1) { return ZySemaphoreAccess::lock(mHandle, timeoutMs); }
    int unlock() { return ZySemaphoreAccess::unlock(mHandle); }

    ZyOSTypes::SEMHANDLE& getHandle() { return mHandle; }

private:
    ZyOSTypes::SEMHANDLE mHandle;
};

#endif
