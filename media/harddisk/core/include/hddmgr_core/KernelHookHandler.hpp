// The state machine's handler of path-space changes. Declares what the
// environment multiplexer hands it.
#pragma once

namespace NHddMgrGeneral
{

class CKernelHookHandlerBase
{
public:
    // For each kernel hook event once the early phase is over.
    void processKernelHook();
};

} // namespace NHddMgrGeneral
