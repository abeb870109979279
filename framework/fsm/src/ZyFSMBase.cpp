/*
 * Keeps a state machine's current state and decides whether an event method may run. The state
 * starts at -1, and enterHandler turns events away until a state of 0 or more has been set. A
 * granted call raises the in-handler flag, which stays up until leaveHandler, so a second entry in
 * between is reported as a fatal error. isIn starts from the same current state and climbs the
 * parent table.
 */
#include <fsm/ZyFSMBase.hpp>

#include <corekit/ZyAssert.hpp>

#include <cstdio>

CZyClassID const CZyFSMBase::sIntEventClassID("CZyFSMIntEvent");

namespace
{
char const* const sFSMSource = "CZyFSMBase";
} // namespace

CZyFSMBase::CZyFSMBase(char const* className, CZyString const& instanceName, int const* stateTable)
    : mInHandler(false), mCurrentState(-1), mClassName(className), mStateTable(stateTable)
{
    // The prefix ends in a space so that messages can put it straight before the class name;
    // without an instance name it stays empty. Names too long for the buffer are cut by snprintf.
    if (!instanceName.isEmpty())
    {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "[%s] ", instanceName.getBuffer());
        mPrefix = CZyString(buffer);
    }
}

CZyFSMBase::~CZyFSMBase() {}

void CZyFSMBase::processEvent(CZyEvent const&)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s%s: received invalid event!", mPrefix.getBuffer(), mClassName);
    doFatalError(51, sFSMSource, buffer);
}

bool CZyFSMBase::enterHandler(char const* methodName)
{
    char buffer[256];
    if (mCurrentState < 0)
    {
        std::snprintf(buffer, sizeof buffer,
                      "%sCall to %s::%s while not being in a valid state (e.g. before initFSM() has been called)",
                      mPrefix.getBuffer(), mClassName, methodName);
        doAssert(101, sFSMSource, buffer);
        // The flag is still down on this path, so a refused caller has nothing to clear.
        return false;
    }
    if (mInHandler)
    {
        std::snprintf(buffer, sizeof buffer, "%sIllegal call to %s::%s from an action handler call!",
                      mPrefix.getBuffer(), mClassName, methodName);
        doFatalError(105, sFSMSource, buffer);
    }
    mInHandler = true;
    return true;
}

bool CZyFSMBase::isIn(int state) const
{
    if (mStateTable == nullptr)
    {
        return false;
    }
    // A chain longer than any table could be is a broken table, not a loop.
    int hops = 0;
    // Entry s of the table is the parent of state s. With the table {-1, 0, 1} and current state
    // 2, the walk visits 2, 1 and 0, then ends at -1.
    for (int s = mCurrentState; s >= 0 && hops < 1024; s = mStateTable[s], ++hops)
    {
        if (s == state)
        {
            return true;
        }
    }
    return false;
}
