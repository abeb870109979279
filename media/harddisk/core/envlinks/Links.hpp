// Recording implementations of what the environment objects call of the
// state machine, the job processor and the service-interface layer.
#pragma once

#include <hddmgr_core/DiagJob.hpp>
#include <hddmgr_testkit/CallLog.hpp>

#include <string>
#include <utility>
#include <vector>

namespace links
{

struct SLinks : hddmgr_test::SCallLog
{
    bool jobsRefused = false;
    std::vector<std::pair<int, NHDDMgrDSI::SDiagResponse>> responses; // {request, response}

    void reset();
    // The responses sent so far, waiting for at least n.
    std::vector<std::pair<int, NHDDMgrDSI::SDiagResponse>> waitResponses(size_t n);
};

SLinks& rec();

} // namespace links
