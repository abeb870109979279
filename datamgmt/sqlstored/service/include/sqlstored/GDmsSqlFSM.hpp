#ifndef SQLSTORED_GDMSSQLFSM_HPP
#define SQLSTORED_GDMSSQLFSM_HPP

// The life-cycle machine of a role: a flat machine of eleven states under
// one root, driven by a transition table. Its actions belong to the
// service; they never raise events themselves but queue echo jobs whose
// return does.
#include <fsm/ZyFSMBase.hpp>

class IGDmsSqlFSMActions
{
public:
    virtual ~IGDmsSqlFSMActions() {}
    virtual void enterStartup() = 0;
    virtual void onInitDone() = 0;
    virtual void enterReady() = 0;
    virtual void enterInit() = 0;
    virtual void enterStartSuspending() = 0;
    virtual void enterSuspended() = 0;
    virtual void enterSaveDatabase() = 0;
    virtual void rollbackAndFinishAll() = 0;
    virtual void enterStartupFailed() = 0;
    virtual void enterShutdown() = 0;
    virtual void setNextState() = 0;
};

class CGDmsSqlFSM : public CZyFSMBase
{
public:
    enum EState
    {
        eGDmsSql = 0,
        eInit = 1,
        eStartup = 2,
        eReady = 3,
        eStartSuspending = 4,
        eSuspended = 5,
        eWaitSuspend = 6,
        eSaveDatabase = 7,
        eWaitSuspendSave = 8,
        eStartupFailed = 9,
        eShutdown = 10,
        eStateCount = 11
    };
    enum EEvent
    {
        evStartup,
        evInitdone,
        evSetStartupFailed,
        evSetReadyState,
        evStartSuspending,
        evEndSuspended,
        evSaveContextOpenLoad,
        evSaveContext,
        evFinished,
        evSetShutdown
    };

    explicit CGDmsSqlFSM(IGDmsSqlFSMActions& actions);

    void initFSM();

    void startup();
    void initdone();
    void setStartupFailed();
    void setReadyState();
    void startSuspending();
    void endSuspended();
    void saveContext(bool isOpenLoad);
    void finished();
    void setShutdown();

    int getActiveChild(int state) const;
    static char const* stateName(int state);

private:
    void fire(EEvent event, char const* text);
    void enter(int state);

    IGDmsSqlFSMActions& mActions;
    int mActiveChild[eStateCount];
};

#endif
