#include <corekit/ZyCriticalSection.hpp>

#include <corekit/ZySyslog.hpp>

CZyCriticalSection::CZyCriticalSection()
{
    const int rc = pthread_mutex_init(&mMutex, nullptr);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to create CZyCriticalSection: error=%d", rc);
    }
}

CZyCriticalSection::~CZyCriticalSection()
{
    const int rc = pthread_mutex_destroy(&mMutex);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to destroy CZyCriticalSection: error=%d", rc);
    }
}
