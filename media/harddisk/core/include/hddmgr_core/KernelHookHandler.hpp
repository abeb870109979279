// The state machine's handler of path-space changes: its flag word and the
// steps the environment multiplexer runs for each kernel hook event.
#pragma once

#include <atomic>

namespace NHddMgrGeneral
{

// Turns path-space changes of the drive's devices into triggers.
class CKernelHookHandlerBase
{
public:
    enum
    {
        FG_EIDE_AVAILABLE = 0x1,
        FG_PARTITIONS_REPORTED = 0x2,
        FG_PARTITIONS_POSTPONED = 0x4,
    };
    virtual ~CKernelHookHandlerBase() {}
    // For each kernel hook event once the early phase is over.
    void processKernelHook();
    void markEideAvailable();
    unsigned flags() const { return mFlags.load(); }

protected:
    // 1 became up, 0 became down, -1 unchanged.
    virtual int checkEideConnection() = 0;
    // 1 when all partition devices exist.
    virtual int checkPartitions() = 0;
    virtual void onEideAvailable() = 0;
    virtual void onEideNotAvailable() = 0;
    virtual void onPartitionsAvailable() = 0;

private:
    std::atomic<unsigned> mFlags{0};
};

} // namespace NHddMgrGeneral
