/*
 * Runs a life cycle as a flat state machine with one root and ten child states. The public event
 * methods call fire, which looks for the table row matching the event and the current state and
 * runs the row's action; enter then calls the target's hook in IGDmsSqlFSMActions and stores the
 * new state. An event without a row for the current state changes nothing. initFSM must come
 * first, because it enters Init, where the table's paths begin.
 */
#include <sqlstored/GDmsSqlFSM.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
// The parent of each state: the root has none, every other state is a
// child of the root.
int const sParents[CGDmsSqlFSM::eStateCount] = {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

char const* const sStateNames[CGDmsSqlFSM::eStateCount] = {
    "GDmsSql",     "Init",         "startup",         "Ready",         "startSuspending", "Suspended",
    "waitSuspend", "saveDatabase", "waitSuspendSave", "StartupFailed", "Shutdown"};

enum ETransitionAction
{
    eNoAction,
    eOnInitDone,
    eRollbackAndFinishAll
};

struct STransition
{
    CGDmsSqlFSM::EEvent event;
    int from;
    int to;
    ETransitionAction action;
};

// The same event can lead to different states. After saveContext(true), startSuspending goes to
// waitSuspendSave; the first finished leads to saveDatabase and the second to Suspended. After
// saveContext(false), a single finished leads from waitSuspend to Suspended.
STransition const sTransitions[] = {
    {CGDmsSqlFSM::evStartup, CGDmsSqlFSM::eInit, CGDmsSqlFSM::eStartup, eNoAction},
    {CGDmsSqlFSM::evInitdone, CGDmsSqlFSM::eInit, CGDmsSqlFSM::eReady, eOnInitDone},
    {CGDmsSqlFSM::evInitdone, CGDmsSqlFSM::eStartup, CGDmsSqlFSM::eReady, eOnInitDone},
    {CGDmsSqlFSM::evSetStartupFailed, CGDmsSqlFSM::eStartup, CGDmsSqlFSM::eStartupFailed, eNoAction},
    {CGDmsSqlFSM::evSetReadyState, CGDmsSqlFSM::eStartupFailed, CGDmsSqlFSM::eReady, eNoAction},
    {CGDmsSqlFSM::evStartSuspending, CGDmsSqlFSM::eReady, CGDmsSqlFSM::eStartSuspending, eNoAction},
    {CGDmsSqlFSM::evStartSuspending, CGDmsSqlFSM::eSuspended, CGDmsSqlFSM::eStartSuspending, eNoAction},
    {CGDmsSqlFSM::evEndSuspended, CGDmsSqlFSM::eSuspended, CGDmsSqlFSM::eReady, eNoAction},
    {CGDmsSqlFSM::evSaveContextOpenLoad, CGDmsSqlFSM::eStartSuspending, CGDmsSqlFSM::eWaitSuspendSave,
     eRollbackAndFinishAll},
    {CGDmsSqlFSM::evSaveContext, CGDmsSqlFSM::eStartSuspending, CGDmsSqlFSM::eWaitSuspend, eRollbackAndFinishAll},
    {CGDmsSqlFSM::evFinished, CGDmsSqlFSM::eWaitSuspend, CGDmsSqlFSM::eSuspended, eNoAction},
    {CGDmsSqlFSM::evFinished, CGDmsSqlFSM::eSaveDatabase, CGDmsSqlFSM::eSuspended, eNoAction},
    {CGDmsSqlFSM::evFinished, CGDmsSqlFSM::eWaitSuspendSave, CGDmsSqlFSM::eSaveDatabase, eNoAction},
    {CGDmsSqlFSM::evSetShutdown, CGDmsSqlFSM::eWaitSuspend, CGDmsSqlFSM::eShutdown, eNoAction},
    {CGDmsSqlFSM::evSetShutdown, CGDmsSqlFSM::eWaitSuspendSave, CGDmsSqlFSM::eShutdown, eNoAction},
};
} // namespace

CGDmsSqlFSM::CGDmsSqlFSM(IGDmsSqlFSMActions& actions)
    : CZyFSMBase("CGDmsSqlFSM", CZyString(), sParents), mActions(actions)
{
    for (int& child : mActiveChild)
    {
        child = -1;
    }
    // initFSM reads this entry to find the first state to enter.
    mActiveChild[eGDmsSql] = eInit;
}

void CGDmsSqlFSM::initFSM()
{
    // A state other than -1 means the machine was started already; entering again would throw the
    // present state away.
    if (getCurrentState() != -1)
    {
        doAssert(__LINE__, "CGDmsSqlFSM", "CGDmsSqlFSM::initFSM called twice");
        return;
    }
    // Entering the root enters its active child.
    setCurrentState(eGDmsSql);
    enterHandler("initFSM( )");
    enter(mActiveChild[eGDmsSql]);
    leaveHandler();
}

int CGDmsSqlFSM::getActiveChild(int state) const
{
    return state >= 0 && state < eStateCount ? mActiveChild[state] : -1;
}

char const* CGDmsSqlFSM::stateName(int state)
{
    return state >= 0 && state < eStateCount ? sStateNames[state] : "";
}

// Calls the hook before storing the state, so a hook that asks for the current state still sees
// the one being left. The state must be a child: the root's parent is -1, which cannot index
// mActiveChild.
void CGDmsSqlFSM::enter(int state)
{
    switch (state)
    {
    case eInit:
        mActions.enterInit();
        break;
    case eStartup:
        mActions.enterStartup();
        break;
    case eReady:
        mActions.enterReady();
        break;
    case eStartSuspending:
        mActions.enterStartSuspending();
        break;
    case eSuspended:
        mActions.enterSuspended();
        break;
    case eWaitSuspend:
    case eWaitSuspendSave:
        // Both waiting states share one hook; which of them is active decides where the next
        // finished leads.
        mActions.setNextState();
        break;
    case eSaveDatabase:
        mActions.enterSaveDatabase();
        break;
    case eStartupFailed:
        mActions.enterStartupFailed();
        break;
    case eShutdown:
        mActions.enterShutdown();
        break;
    default:
        break;
    }
    mActiveChild[sParents[state]] = state;
    setCurrentState(state);
}

// When enterHandler refuses, the event is dropped, not queued here, and leaveHandler is not
// called. Otherwise the two calls must stay paired.
void CGDmsSqlFSM::fire(EEvent event, char const* text)
{
    if (!enterHandler(text))
    {
        return;
    }
    int const current = getCurrentState();
    for (STransition const& t : sTransitions)
    {
        if (t.event == event && t.from == current)
        {
            if (t.to != current)
            {
                // The row's action comes before the target's hook: onInitDone runs before
                // enterReady, and rollbackAndFinishAll before setNextState.
                if (t.action == eOnInitDone)
                {
                    mActions.onInitDone();
                }
                else if (t.action == eRollbackAndFinishAll)
                {
                    mActions.rollbackAndFinishAll();
                }
                enter(t.to);
            }
            break;
        }
    }
    leaveHandler();
}

void CGDmsSqlFSM::startup()
{
    fire(evStartup, "startup( )");
}

void CGDmsSqlFSM::initdone()
{
    fire(evInitdone, "initdone( )");
}

void CGDmsSqlFSM::setStartupFailed()
{
    fire(evSetStartupFailed, "setStartupFailed( )");
}

void CGDmsSqlFSM::setReadyState()
{
    fire(evSetReadyState, "setReadyState( )");
}

void CGDmsSqlFSM::startSuspending()
{
    fire(evStartSuspending, "startSuspending( )");
}

void CGDmsSqlFSM::endSuspended()
{
    fire(evEndSuspended, "endSuspended( )");
}

void CGDmsSqlFSM::saveContext(bool isOpenLoad)
{
    fire(isOpenLoad ? evSaveContextOpenLoad : evSaveContext, "saveContext( isOpenLoad )");
}

void CGDmsSqlFSM::finished()
{
    fire(evFinished, "finished( )");
}

void CGDmsSqlFSM::setShutdown()
{
    fire(evSetShutdown, "setShutdown( )");
}
