// The recorder, and what the state machine calls of the safe-mode service
// and of the program: apart from the service-interface layer's stand-ins,
// so that a test with the real layer records these as well.
#include "Staged.hpp"

#include <hddmgr_core/HddMgrFsm.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <plat/test/World.hpp>

#include <chrono>

namespace fsm_test
{

SStaged& rec()
{
    static SStaged s;
    return s;
}

void SStaged::reset()
{
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
    holdPartitions = false;
    heldPartitions = 0;
    dsiInitResult = 0;
}

void SStaged::hold()
{
    std::lock_guard<std::mutex> g(mutex);
    holdPartitions = true;
}

void SStaged::release()
{
    std::lock_guard<std::mutex> g(mutex);
    holdPartitions = false;
    cond.notify_all();
}

bool SStaged::waitHeld(int n)
{
    std::unique_lock<std::mutex> l(mutex);
    return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(10000)),
                         [&] { return heldPartitions >= n; });
}

std::vector<std::string> SStaged::with(const std::string& prefix)
{
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

} // namespace fsm_test

using fsm_test::rec;

namespace NHddMgrGeneral
{

void runTerminationSequence()
{
    rec().add("termination sequence");
}

} // namespace NHddMgrGeneral

void fsm_test::CSafeModeRecorder::start()
{
    rec().add("safe mode start");
}
void fsm_test::CSafeModeRecorder::postHddAvailable()
{
    rec().add("safe mode hdd available");
}
void fsm_test::CSafeModeRecorder::postHddUnavailable()
{
    rec().add("safe mode hdd unavailable");
}
void fsm_test::CSafeModeRecorder::postHddTempState(ETempState state)
{
    rec().add("safe mode temp " + std::to_string(int(state)));
}
