// Recording implementations of the drive access, the DTC reporter, the
// monitor, the kernel hook handler and the safe-mode service, as the early
// start-up calls them.
#pragma once

#include <hddmgr_safemode/SMServiceImplLimited.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace staged
{

struct SStaged
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls; // in call order, of every recorder
    // checkConnection results, the last one repeats; initConnection results likewise.
    std::deque<int> connection{0};
    std::deque<int> reopen{0};
    // Temperature reads: {result, value}; the last one repeats.
    std::deque<std::pair<int, int32_t>> temperatures{{0, 250}};
    bool holdRead = false; // the next read waits inside until released
    int readsInside = 0;
    bool overlapped = false;

    void reset();
    void add(const std::string& call);
    std::vector<std::string> take();
    size_t count(const std::string& call);
    bool waitFor(const std::string& call, size_t n = 1, int ms = 5000);
    void releaseRead();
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

} // namespace staged
