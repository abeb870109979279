// Recording implementations of what the environment objects call of the
// state machine, the job processor and the service-interface layer.
#pragma once

#include <hddmgr_core/DiagJob.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace links
{

struct SLinks
{
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> calls;
    bool jobsRefused = false;
    std::vector<std::pair<int, NHDDMgrDSI::SDiagResponse>> responses; // {request, response}

    void reset();
    void add(const std::string& call);
    std::vector<std::string> take();
    size_t count(const std::string& call);
    bool waitFor(const std::string& call, size_t n = 1);
    // The responses sent so far, waiting for at least n.
    std::vector<std::pair<int, NHDDMgrDSI::SDiagResponse>> waitResponses(size_t n);
};

SLinks& rec();

} // namespace links
