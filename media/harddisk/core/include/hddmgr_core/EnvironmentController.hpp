// The environment controller, declared with the operation that the DTC info
// processor calls: keeping the raw sector counts in the persisted
// environment data.
#pragma once

#include <cstdint>

namespace NHddMgrGeneral
{

class CEnvironmentController
{
public:
    void persistSectorCounts(uint32_t reallocated, uint32_t pending);
};

} // namespace NHddMgrGeneral
