// -s: asks the hard-disk manager to switch the safe mode.
#pragma once

#include "AdminClient.hpp"

class CSafeModeCtlJobWorker;

class CSafeModeCtlJob : public TWorkerJob<CSafeModeCtlJobWorker>
{
public:
    explicit CSafeModeCtlJob(const CLInput::SCLInput& input);
    ~CSafeModeCtlJob() override;
};
