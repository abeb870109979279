// -p: switches the hard-disk power pin and waits for its confirmation.
#pragma once

#include "HddPowerCtl.hpp"

class CHddPowerCtlJobWorker;

class CHddPowerCtlJob : public TWorkerJob<CHddPowerCtlJobWorker>
{
public:
    explicit CHddPowerCtlJob(const CLInput::SCLInput& input);
    ~CHddPowerCtlJob() override;
};
