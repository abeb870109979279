#ifndef FSM_ZYFSMBASE_HPP
#define FSM_ZYFSMBASE_HPP

// Base of the services' state machines: the current state, a name for
// messages, the parent table and the guard every event method calls first. The guard refuses
// events before initFSM and events raised from inside one of the machine's
// own actions (actions queue work instead).
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyClassID.hpp>
#include <corekit/ZyString.hpp>

class CZyEvent;

class CZyFSMBase : public IZyEventConsumer
{
public:
    CZyFSMBase(char const* className, CZyString const& instanceName, int const* stateTable);
    ~CZyFSMBase() override;

    // No event reaches a machine through the dispatcher: any that does is
    // a fault.
    virtual void processEvent(CZyEvent const& event);

    int getCurrentState() const { return mCurrentState; }
    bool isInHandler() const { return mInHandler; }
    char const* getClassName() const { return mClassName; }
    // Whether state is the current leaf or one of its ancestors in the
    // parent table (-1 ends a chain); false before initFSM or without a table.
    bool isIn(int state) const;
    CZyString const& getMessagePrefix() const { return mPrefix; }

    static CZyClassID const sIntEventClassID;

protected:
    // True when the event may run; the caller clears the flag with
    // leaveHandler() once its transition is done.
    bool enterHandler(char const* methodName);
    void leaveHandler() { mInHandler = false; }
    void setCurrentState(int state) { mCurrentState = state; }
    int const* getStateTable() const { return mStateTable; }

private:
    bool mInHandler;
    int mCurrentState;
    char const* mClassName;
    CZyString mPrefix;
    int const* mStateTable;
};

#endif
