/*
 * Ties a condition variable to an object's lifetime: failing to create it is a fatal error, while
 * failing to destroy it is just reported.
 */
#include <corekit/ZyWaitCondition.hpp>

#include <corekit/ZyError.hpp>

#include <cerrno>

CZyWaitCondition::CZyWaitCondition() : mCond(ZyOSTypes::sInvalidCondVarHandle)
{
    if (!ZyConditionVariableAccess::create(mCond))
    {
        ZyError::fatalOSError(0, "cannot create wait condition");
    }
}

CZyWaitCondition::~CZyWaitCondition()
{
    const int rc = ZyConditionVariableAccess::destroy(mCond);
    if (rc != 0)
    {
        ZyError::reportOSError(0, ZySyslog::ERROR, rc, "cannot destroy wait condition");
    }
}
