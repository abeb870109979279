#ifndef PACKAGES_PACKAGEMANAGERSERVICE_HPP
#define PACKAGES_PACKAGEMANAGERSERVICE_HPP

// The package-manager interface inside RpmKeeper: each request becomes one
// job of rpm commands on a worker thread, one job at a time; the job's
// worker event comes back to this (the service) thread, which answers.
#include <packages/PackageManagerWorker.hpp>

#include <interfaces/DSYSSwdlPackageManagerStub.hpp>

#include <tuple>

class CPackageManagerComponent;
class CZyTraceScopeDef;
class CPackageManagerService;

template <int Kind> class TPackageManagerWorkerConsumer : public IZyTypedEventConsumer<TRpmKeeperWorkerEvent<Kind>>
{
public:
    explicit TPackageManagerWorkerConsumer(CPackageManagerService& service) : mService(service) {}
    void processEvent(TRpmKeeperWorkerEvent<Kind> const& event) override;

private:
    CPackageManagerService& mService;
};

class CPackageManagerService : public CDSYSSwdlPackageManagerStub
{
public:
    static unsigned short const sNoWorker = 0x7fff;

    explicit CPackageManagerService(CPackageManagerComponent& owner);
    // Lets a running command end and joins its worker.
    ~CPackageManagerService() override;

    void requestInstallPackage(TZyVector<CZyString> const& PackagePaths, bool bNoRepackage, bool bVerbose,
                               bool bNoScripts, bool bForce, bool bNoDeps, bool bOldPackage, bool bTestOnly,
                               CZyString const& Directory) override;
    void requestErasePackage(TZyVector<CZyString> const& NameOfPackages, bool bVerbose, bool bNoScripts, bool bNoDeps,
                             bool bTestOnly) override;
    void requestQueryInstalledPackage(CZyString const& PackageLabel, CZyString const& QueryFormat) override;
    void requestQueryPackageFile(CZyString const& PathToPackage, CZyString const& QueryFormat) override;
    void requestListAllInstalledPackages() override;
    void requestInstalledPackageDependencies(CZyString const& PackageLabel) override;
    void requestPackageFileDependencies(CZyString const& PathToPackage) override;

    // The finish handler of a job kind.
    void finish(int kind, SRpmWorkerData const& data);

    unsigned short getWorkerId() const { return mWorkerId; }

private:
    bool isBusy();
    // Starts the job, or answers the request with an error.
    void startJob(SRpmJob& job);
    void refuse(int kind);
    typedef NRpmKeeper::tArgv (NRpmKeeper::CRpmPaths::*tDependencyCommand)(std::string const&, char const*) const;
    void startDependencyJob(int kind, CZyString const& value, tDependencyCommand build, CZyTraceScopeDef const& scope,
                            char const* name);
    bool finishRpmKeeperWorker(int kind);
    // Adds or removes the consumer of a job kind's worker event.
    void listen(int kind, bool on);
    void unitPath(DSYSSwdlPackageManager::ErrorDetail& detail) const;

    CPackageManagerComponent& mOwner;
    unsigned short mWorkerId;
    NRpmKeeper::CRpmPaths mPaths;
    // One consumer per job kind, indexed by the kind.
    std::tuple<TPackageManagerWorkerConsumer<RPM_JOB_INSTALL>, TPackageManagerWorkerConsumer<RPM_JOB_ERASE>,
               TPackageManagerWorkerConsumer<RPM_JOB_QUERY_INSTALLED>,
               TPackageManagerWorkerConsumer<RPM_JOB_QUERY_FILE>, TPackageManagerWorkerConsumer<RPM_JOB_LIST_ALL>,
               TPackageManagerWorkerConsumer<RPM_JOB_INSTALLED_DEPENDENCIES>,
               TPackageManagerWorkerConsumer<RPM_JOB_FILE_DEPENDENCIES>>
        mConsumers;
};

template <int Kind> void TPackageManagerWorkerConsumer<Kind>::processEvent(TRpmKeeperWorkerEvent<Kind> const& event)
{
    mService.finish(Kind, event.getData());
}

#endif
