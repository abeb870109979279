#ifndef PERSISTENCY_ONOFF_HPP
#define PERSISTENCY_ONOFF_HPP

// The service's life-cycle interface: turns a requested life-cycle state
// into switch-state processes (and a store signal before standby) and
// applies the start-up state given on the command line.
#include <interfaces/DSYSOnOffStub.hpp>

class CIntfGate;
class CScheduler;

class COnOff : public CDSYSOnOffStub
{
public:
    COnOff(CScheduler* scheduler, CIntfGate* gate);
    ~COnOff() override;

    // The index of a life-cycle state name (byte for byte), -1 when unknown.
    static int lookup(CZyString const& name);

    void requestTriggerNewState(CZyString const& state) override;
    // "EarlyReadOnly", "ReadOnly" and "FullyOperable" queue one step per
    // state on the way; any other text queues nothing.
    void setStartupState(CZyString const& state);

private:
    void switchTo(int target);

    CScheduler* mScheduler;
    CIntfGate* mGate;
};

#endif
