#ifndef PACKAGES_PACKAGEMANAGERWORKER_HPP
#define PACKAGES_PACKAGEMANAGERWORKER_HPP

// The worker of one package-manager job: it runs the job's rpm commands on
// its own framework thread, classifies their output and hands the outcome to
// the service thread as the job kind's worker event.
#include <packages/RpmCommand.hpp>
#include <packages/RpmRunner.hpp>

#include <interfaces/DSYSSwdlPackageManager.hpp>
#include <runtime/ZyTypedEvent.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <type_traits>
#include <vector>

enum ERpmJobType
{
    RPM_JOB_INSTALL = 0,
    RPM_JOB_ERASE = 1,
    RPM_JOB_QUERY_INSTALLED = 2,
    RPM_JOB_QUERY_FILE = 3,
    RPM_JOB_LIST_ALL = 4,
    RPM_JOB_INSTALLED_DEPENDENCIES = 5,
    RPM_JOB_FILE_DEPENDENCIES = 6
};

// One command of a job: its arguments, the path or name it is about and,
// in a dependency job, the type its listing gives.
struct SRpmJobCommand
{
    NRpmKeeper::tArgv argv;
    std::string value;
    int dependencyType = 0;
};

struct SRpmJob
{
    int kind = RPM_JOB_INSTALL;
    std::vector<SRpmJobCommand> commands;
    unsigned short serviceContext = 0;
};

// What a job reports. requestError: the job could not run its commands
// (the tool missing, a start failing for too long), or a dependency job's
// listing failed; the request is then answered with an error.
struct SRpmWorkerData
{
    int outputType = 0;
    CZyString outputText;
    CZyString packageValue;
    TZyVector<DSYSSwdlPackageManager::Dependency> dependencies;
    int result = 0;
    TZyVector<DSYSSwdlPackageManager::ErrorDetail> errorDetails;
    bool requestError = false;
};

template <int Kind> class TRpmKeeperWorkerEvent : public TZyTypedEvent<TRpmKeeperWorkerEvent<Kind>>
{
public:
    explicit TRpmKeeperWorkerEvent(SRpmWorkerData const& data) : mData(data) {}
    SRpmWorkerData const& getData() const { return mData; }
    static CZyClassID const sClassID;

private:
    SRpmWorkerData mData;
};

template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_INSTALL>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_ERASE>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_QUERY_INSTALLED>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_QUERY_FILE>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_LIST_ALL>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_INSTALLED_DEPENDENCIES>::sClassID;
template <> CZyClassID const TRpmKeeperWorkerEvent<RPM_JOB_FILE_DEPENDENCIES>::sClassID;

typedef TRpmKeeperWorkerEvent<RPM_JOB_INSTALL> RpmKeeperWorkerEventInstallPkg;
typedef TRpmKeeperWorkerEvent<RPM_JOB_ERASE> RpmKeeperWorkerEventErasePkg;
typedef TRpmKeeperWorkerEvent<RPM_JOB_QUERY_INSTALLED> RpmKeeperWorkerEventQryInstPkg;
typedef TRpmKeeperWorkerEvent<RPM_JOB_QUERY_FILE> RpmKeeperWorkerEventQryPkgFile;
typedef TRpmKeeperWorkerEvent<RPM_JOB_LIST_ALL> RpmKeeperWorkerEventListAllInstPkg;
typedef TRpmKeeperWorkerEvent<RPM_JOB_INSTALLED_DEPENDENCIES> RpmKeeperWorkerEventInstPkgDep;
typedef TRpmKeeperWorkerEvent<RPM_JOB_FILE_DEPENDENCIES> RpmKeeperWorkerEventPkgFileDep;

// Calls f with std::integral_constant<int, kind>: the compile-time kind of
// a job kind, for its event type.
template <class F> void withJobKind(int kind, F&& f)
{
    switch (kind)
    {
    case RPM_JOB_INSTALL:
        f(std::integral_constant<int, RPM_JOB_INSTALL>());
        break;
    case RPM_JOB_ERASE:
        f(std::integral_constant<int, RPM_JOB_ERASE>());
        break;
    case RPM_JOB_QUERY_INSTALLED:
        f(std::integral_constant<int, RPM_JOB_QUERY_INSTALLED>());
        break;
    case RPM_JOB_QUERY_FILE:
        f(std::integral_constant<int, RPM_JOB_QUERY_FILE>());
        break;
    case RPM_JOB_LIST_ALL:
        f(std::integral_constant<int, RPM_JOB_LIST_ALL>());
        break;
    case RPM_JOB_INSTALLED_DEPENDENCIES:
        f(std::integral_constant<int, RPM_JOB_INSTALLED_DEPENDENCIES>());
        break;
    default:
        f(std::integral_constant<int, RPM_JOB_FILE_DEPENDENCIES>());
        break;
    }
}

class CPackageManagerWorker : public CZyWorkerThread
{
public:
    // How long a start that failed for want of a resource is tried again.
    static int const sRetryLimitMs = 5000;
    static int const sRetryPeriodMs = 50;

    explicit CPackageManagerWorker(SRpmJob const& job);
    ~CPackageManagerWorker() override;

    int execute() override;

    // The thread's entry: builds the worker from the job and runs it.
    static void threadEntry(void* job, CZyThread& thread);

private:
    // 0, or the errno of a command that could not be started.
    int runCommand(SRpmJobCommand const& command, NRpmKeeper::SRpmRun& run);
    // False when this output ends the job.
    bool takeOutput(SRpmJobCommand const& command, NRpmKeeper::SRpmRun const& run);
    void post();

    SRpmJob mJob;
    std::size_t mNext;
    bool mPosted;
    std::uint64_t mFirstFailure;
    SRpmWorkerData mData;
    bool mHaveAlreadyInstalled;
    SRpmWorkerData mAlreadyInstalled;
};

#endif
