#include <discctl/CGSysOptDriveIntFSM.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
char const* const kSource = "CGSysOptDriveIntFSM.cpp";

int const kParents[CGSysOptDriveIntFSM::eStateCount] = {-1, 0, 0, 2, 2, 2, 2, 2, 2};

char const* const kStateNames[CGSysOptDriveIntFSM::eStateCount] = {
    "GSysOptDriveInt_0",   "NotConnected_14",    "Connected_30",        "Startup_33", "DriveAvailable_34",
    "DriveUnavailable_35", "NormalOperation_40", "Reinitialization_42", "ParkMode_63"};
} // namespace

CGSysOptDriveIntFSM::CGSysOptDriveIntFSM(IGSysOptDriveIntFSMActions* receiver, CZyString const& prefix)
    : CZyFSMBase("CGSysOptDriveIntFSM", prefix, kParents), mReceiver(receiver),
      mMechanicalStatus(MECHANICAL_STATUS_UNKNOWN)
{
    for (int& child : mActiveChild)
    {
        child = -1;
    }
    mActiveChild[eRoot] = eNotConnected;
    mActiveChild[eConnected] = eStartup;
}

void CGSysOptDriveIntFSM::initFSM()
{
    if (getCurrentState() != -1)
    {
        doCheapAssert(113, kSource);
        return;
    }
    setCurrentState(eRoot);
    if (!enterHandler("initFSM( )"))
    {
        return;
    }
    enterState(eRoot);
    leaveHandler();
}

int CGSysOptDriveIntFSM::getActiveChild(int state) const
{
    return state >= 0 && state < eStateCount ? mActiveChild[state] : -1;
}

char const* CGSysOptDriveIntFSM::stateName(int state)
{
    return state >= 0 && state < eStateCount ? kStateNames[state] : "";
}

void CGSysOptDriveIntFSM::exitState(int state)
{
    if (state < 0 || state >= eStateCount)
    {
        doFatalError(577, kSource, "Undefined state");
    }
    if (mActiveChild[state] != -1)
    {
        exitState(mActiveChild[state]);
    }
    // Leaving the root or Connected forgets where it was: a new connection
    // starts in Startup again.
    if (state == eRoot)
    {
        mActiveChild[eRoot] = eNotConnected;
    }
    else if (state == eConnected)
    {
        mActiveChild[eConnected] = eStartup;
    }
}

void CGSysOptDriveIntFSM::enterState(int state)
{
    for (;;)
    {
        if (state < 0 || state >= eStateCount)
        {
            doFatalError(510, kSource, "Undefined state");
        }
        switch (state)
        {
        case eNormalOperation:
            mReceiver->onEnterNormalOperation();
            break;
        case eReinitialization:
            mReceiver->onEnterReinitialization();
            break;
        case eParkMode:
            mReceiver->onEnterParkMode();
            break;
        default:
            break;
        }
        if (mActiveChild[state] == -1)
        {
            setCurrentState(state);
            return;
        }
        state = mActiveChild[state];
    }
}

void CGSysOptDriveIntFSM::transition(int parent, int from, int to)
{
    if (from == to)
    {
        return;
    }
    exitState(from);
    enterState(to);
    mActiveChild[parent] = to;
}

void CGSysOptDriveIntFSM::connected(const bool& isConnected)
{
    if (!enterHandler("connected( isConnected )"))
    {
        return;
    }
    if (!isConnected && isIn(eConnected))
    {
        exitState(eConnected);
        mReceiver->onConnected(isConnected);
        enterState(eNotConnected);
        mActiveChild[eRoot] = eNotConnected;
    }
    else if (isConnected && getCurrentState() == eNotConnected)
    {
        exitState(eNotConnected);
        mReceiver->onConnected(isConnected);
        enterState(eConnected);
        mActiveChild[eRoot] = eConnected;
    }
    leaveHandler();
}

void CGSysOptDriveIntFSM::driveType(const tZyUInt32& currentDriveType)
{
    if (!enterHandler("driveType( currentDriveType )"))
    {
        return;
    }
    if (getCurrentState() == eStartup)
    {
        transition(eConnected, eStartup, currentDriveType != 0u ? eDriveAvailable : eDriveUnavailable);
    }
    leaveHandler();
}

void CGSysOptDriveIntFSM::currentSlot(const tZyInt32& slotNb)
{
    if (!enterHandler("currentSlot( slotNb )"))
    {
        return;
    }
    int const leaf = getCurrentState();
    if (slotNb == -1)
    {
        if (mMechanicalStatus == MECHANICAL_STATUS_INITIALISING && leaf == eNormalOperation)
        {
            transition(eConnected, leaf, eReinitialization);
        }
        else if (mMechanicalStatus == MECHANICAL_STATUS_STEADY && (leaf == eDriveAvailable || leaf == eNormalOperation))
        {
            transition(eConnected, leaf, eParkMode);
        }
    }
    else if (leaf == eReinitialization || leaf == eDriveAvailable || leaf == eParkMode)
    {
        transition(eConnected, leaf, eNormalOperation);
    }
    leaveHandler();
}

void CGSysOptDriveIntFSM::scheduleRequest(const RequestId& request, const int& slotPos)
{
    if (!enterHandler("scheduleRequest( request, slotPos )"))
    {
        return;
    }
    int const leaf = getCurrentState();
    // In Reinitialization only requests that name a slot run.
    if ((leaf == eReinitialization && slotPos >= 0) || leaf == eNormalOperation || leaf == eParkMode)
    {
        mReceiver->onScheduleRequest(request, slotPos);
    }
    leaveHandler();
}
