// -i: the current and planned safe mode, the settings key and the power
// pin, printed once all three services answered or the time-out passed.
#pragma once

#include "AdminClient.hpp"
#include "HddPowerCtl.hpp"
#include "SysetKeyCtl.hpp"

class CStatusInfoJobWorker;

class CStatusInfoJob : public TWorkerJob<CStatusInfoJobWorker>
{
public:
    explicit CStatusInfoJob(const CLInput::SCLInput& input);
    ~CStatusInfoJob() override;
};
