#ifndef SWDLJOBS_SRC_EXEC_ZYSWDLRPMWORKER_HPP
#define SWDLJOBS_SRC_EXEC_ZYSWDLRPMWORKER_HPP

// The rpm worker of the RPM job ("SwdlRpmWorkerThread"): starts the rpm
// tool on a package or on the command line of a package list, reads its
// output every 50 ms without blocking and posts its status. The tool's exit
// status decides the result once its output has ended. Destroyed while rpm
// still runs, it stops the tool (SIGTERM, SIGKILL after 5 s) and reaps it.
#include "ZySwdlRpmOutput.hpp"

#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyString.hpp>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CZySwdlRpmWorker : public CZyWorkerThread
{
public:
    enum
    {
        STEP_PREPARE = 0,
        STEP_START = 1,
        STEP_POLL = 2,
        STEP_DONE = 3,
        STEP_FAILED = 4
    };
    explicit CZySwdlRpmWorker(CZyString const& packagePath);
    ~CZySwdlRpmWorker() override;
    int execute() override;

    // The rpm command for a package path (a list when it ends with "txt"),
    // in the unit's database with the options of this world. false with the
    // error code set when the list names no package or cannot be read.
    static bool buildCommand(std::string const& packagePath, std::vector<std::string>& argv, tZyUInt8& count,
                             tZyUInt32& error);

private:
    bool prepareRpmPackageExecution();
    bool startRpm();
    int checkStatus();
    void post(tZyUInt32 state, tZyUInt8 progress, tZyUInt32 error, tZyUInt8 heartbeat);

    std::string mPackagePath;
    tZyUInt32 mStatus;
    tZyUInt8 mProgress;
    tZyUInt32 mError;
    tZyUInt32 mStep;
    int mPipe;
    pid_t mChild;
    bool mOutputEnded;
    std::vector<std::string> mCommand;
    tZyUInt8 mPackageCount;
    std::unique_ptr<CZySwdlRpmOutput> mOutput;
};

#endif
