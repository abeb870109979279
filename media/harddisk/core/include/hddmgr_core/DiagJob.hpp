// A diagnosis request as the job processor hands it to the diagnosis
// request processor, and its one response. The job and sendJobResponse
// belong to the service-interface layer; declared here with what the
// processor uses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace NHDDMgrDSI
{

// The request's arguments.
struct SDiagJob
{
    int requestId = -1;
    uint8_t attributeId = 0;   // SMART parameter
    uint8_t logAddress = 0;    // SMART log sector
    uint8_t selfTestId = 0;    // self-test
    int32_t sessionHandle = 0; // of the request the answer goes to

    int getRequestId() const { return requestId; }
};

// The answer: the values of the request, then the result.
struct SDiagResponse
{
    enum EResult
    {
        RESULT_DONE = 1,
        RESULT_FAILED = 2,
        RESULT_NO_ATTRIBUTE = 4,
        RESULT_UNKNOWN_SELF_TEST = 5,
        RESULT_NOT_ACCESSIBLE = 10,
        RESULT_NOT_SUPPORTED = 11,
    };
    std::vector<uint8_t> data;      // a sector (empty after a failure)
    std::vector<uint32_t> values;   // the request's values in order
    std::vector<std::string> texts; // vendor information
    uint64_t capacity = 0;          // vendor information
    uint32_t result = RESULT_FAILED;
};

void sendJobResponse(const SDiagJob& job, const SDiagResponse& response);

// The version list's entries: {name, value}.
typedef std::vector<std::pair<std::string, std::string>> TExtensionList;

} // namespace NHDDMgrDSI
