#include <packages/PackageManagerWorker.hpp>
#include <packages/RpmOutput.hpp>
#include <packages/RpmRunner.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <chrono>
#include <cstring>
#include <unistd.h>

template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_INSTALL>::sClassID("RpmKeeperWorkerEventInstallPkg");
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_ERASE>::sClassID("RpmKeeperWorkerEventErasePkg");
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_QUERY_INSTALLED>::sClassID("RpmKeeperWorkerEventQryInstPkg");
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_QUERY_FILE>::sClassID("RpmKeeperWorkerEventQryPkgFile");
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_LIST_ALL>::sClassID("RpmKeeperWorkerEventListAllInstPkg");
template <>
CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_INSTALLED_DEPENDENCIES>::sClassID("RpmKeeperWorkerEventInstPkgDep");
template <>
CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_FILE_DEPENDENCIES>::sClassID("RpmKeeperWorkerEventPkgFileDep");

namespace
{
CZyTraceScopeDef gsScopeCtor("sys_swdl_rpm_rpmkeeper_CPackageManagerWorker", "ctor");
CZyTraceScopeDef gsScopeDtor("sys_swdl_rpm_rpmkeeper_CPackageManagerWorker", "dtor");
CZyTraceScopeDef gsScopeExecute("sys_swdl_rpm_rpmkeeper_CPackageManagerWorker", "execute");

std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

// Shared with the classifier's traces.
extern CZyTraceScopeDef gsTraceServerScopeDef_RpmKeeper_executeRPMCommand;

CPackageManagerWorker::CPackageManagerWorker(SRpmJob const& job)
    : mJob(job), mNext(0), mPosted(false), mFirstFailure(0), mHaveAlreadyInstalled(false)
{
    CZyTraceScope(gsScopeCtor)
        .sendFormattedMessage("CPackageManagerWorker kind %d, %d commands", mJob.kind,
                              static_cast<int>(mJob.commands.size()));
}

CPackageManagerWorker::~CPackageManagerWorker()
{
    CZyTraceScope(gsScopeDtor).sendFormattedMessage("CPackageManagerWorker kind %d done", mJob.kind);
}

void CPackageManagerWorker::threadEntry(void* job, CZyThread&)
{
    CPackageManagerWorker worker(*static_cast<SRpmJob const*>(job));
    CZyThread::run(worker);
}

int CPackageManagerWorker::runCommand(SRpmJobCommand const& command, NRpmKeeper::SRpmRun& run)
{
    CZyTraceScope const scope(gsTraceServerScopeDef_RpmKeeper_executeRPMCommand);
    std::string const line = NRpmKeeper::commandLine(command.argv);
    bool const install = mJob.kind == RPM_JOB_INSTALL;
    bool const appendStatus = install || mJob.kind == RPM_JOB_ERASE;
    int const error = NRpmKeeper::runRpm(command.argv, install, appendStatus, run);
    if (error != 0)
    {
        scope.sendFormattedError("FAILURE: spawn(%s): %s", line.c_str(), std::strerror(error));
        return error;
    }
    scope.sendFormattedMessage("spawn(%s): exit %d, PIDs: current=%d, parent=%d", line.c_str(), run.exitStatus,
                               static_cast<int>(getpid()), static_cast<int>(getppid()));
    if (run.dropped != 0)
    {
        scope.sendFormattedWarning("RpmKeeper: output of '%s' above %u bytes, %u bytes dropped", line.c_str(),
                                   static_cast<unsigned>(NRpmKeeper::CRpmOutputClassifier::sTextCap),
                                   static_cast<unsigned>(run.dropped));
    }
    return 0;
}

bool CPackageManagerWorker::takeOutput(SRpmJobCommand const& command, NRpmKeeper::SRpmRun const& run)
{
    int const result = NRpmKeeper::parseRPMOutput(run.outputType);
    if (mJob.kind == RPM_JOB_INSTALLED_DEPENDENCIES || mJob.kind == RPM_JOB_FILE_DEPENDENCIES)
    {
        CZyTraceScope const scope(gsScopeExecute);
        char const* const what = mJob.kind == RPM_JOB_INSTALLED_DEPENDENCIES
                                     ? "RpmKeeper:requestInstalledPackageDependencies()"
                                     : "RpmKeeper:requestPackageFileDependencies()";
        mData.result = result;
        if (result != 0)
        {
            scope.sendFormattedMessage("%s Failed", what);
            // An installed package's own listing failing (not installed)
            // is no empty list.
            if (mJob.kind == RPM_JOB_INSTALLED_DEPENDENCIES && mNext == 0)
            {
                mData.requestError = true;
                return false;
            }
            return true;
        }
        scope.sendFormattedMessage("%s Passed", what);
        NRpmKeeper::findPkgDependencyList(NRpmKeeper::trimmed(run.text), command.dependencyType, mData.dependencies);
        return true;
    }
    mData.outputType = run.outputType;
    mData.outputText = CZyString(run.text.c_str());
    mData.packageValue = CZyString(command.value.c_str());
    if ((result & 0x8000) != 0)
    {
        return false; // the first failing element answers
    }
    if (run.outputType == NRpmKeeper::ERROR_PKG_ALREADY_INSTALLED && !mHaveAlreadyInstalled)
    {
        mHaveAlreadyInstalled = true;
        mAlreadyInstalled = mData;
    }
    return true;
}

int CPackageManagerWorker::execute()
{
    if (mPosted)
    {
        return -1; // until the service stops the thread
    }
    while (mNext < mJob.commands.size())
    {
        // A stop between commands (shutdown) ends the job; a running
        // command is never cut short.
        if (!isRunning())
        {
            return -1;
        }
        SRpmJobCommand const& command = mJob.commands[mNext];
        NRpmKeeper::SRpmRun run;
        int const error = runCommand(command, run);
        if (error != 0)
        {
            std::uint64_t const now = nowMs();
            if (mFirstFailure == 0)
            {
                mFirstFailure = now;
            }
            if (NRpmKeeper::isTransientStartError(error) && now - mFirstFailure < sRetryLimitMs)
            {
                return sRetryPeriodMs;
            }
            mData.requestError = true;
            post();
            return -1;
        }
        mFirstFailure = 0;
        if (!takeOutput(command, run))
        {
            post();
            return -1;
        }
        ++mNext;
    }
    if (mHaveAlreadyInstalled)
    {
        mData = mAlreadyInstalled;
    }
    post();
    return -1;
}

void CPackageManagerWorker::post()
{
    mPosted = true;
    // A service that has gone (shutdown) takes no event; send deletes it.
    withJobKind(mJob.kind, [this](auto kind)
                { (new TRpmKeeperWorkerEvent<decltype(kind)::value>(mData))->send(mJob.serviceContext); });
}
