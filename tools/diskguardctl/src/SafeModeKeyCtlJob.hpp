// -k: stores the safe-mode settings key and waits until the page shows it.
#pragma once

#include "SysetKeyCtl.hpp"

class CSafeModeKeyCtlJobWorker;

class CSafeModeKeyCtlJob : public TWorkerJob<CSafeModeKeyCtlJobWorker>
{
public:
    explicit CSafeModeKeyCtlJob(const CLInput::SCLInput& input);
    ~CSafeModeKeyCtlJob() override;
};
