// Recording implementations of what the state machine calls of the
// service-interface layer, the safe-mode service and the program; the
// partition list publication can be held, which holds the partition
// handler's report of a finished unmount.
#pragma once

#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <hddmgr_testkit/CallLog.hpp>

#include <string>
#include <vector>

namespace fsm_test
{

struct SStaged : hddmgr_test::SCallLog
{
    bool holdPartitions = false;
    int heldPartitions = 0; // publications waiting in the hold
    int dsiInitResult = 0;

    void reset();
    void hold();
    void release();
    // Until n publications wait in the hold.
    bool waitHeld(int n = 1);
    // The calls that begin with prefix, in order.
    std::vector<std::string> with(const std::string& prefix);
};

SStaged& rec();

// Records what the manager posts to the safe-mode service.
class CSafeModeRecorder : public ISMHddInputs
{
public:
    void start() override;
    void postHddAvailable() override;
    void postHddUnavailable() override;
    void postHddTempState(ETempState state) override;
};

} // namespace fsm_test
