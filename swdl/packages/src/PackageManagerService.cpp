#include <packages/PackageManagerService.hpp>
#include <packages/RpmOutput.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
char const kScope[] = "sys_swdl_rpm_rpmkeeper_rpmkeeper";
char const kWorkerName[] = "CPackageManagerWorkerThread";

CZyTraceScopeDef gsScopeGeneral(kScope, "general");
CZyTraceScopeDef gsScopeInstall(kScope, "requestInstallPackage");
CZyTraceScopeDef gsScopeErase(kScope, "requestErasePackage");
CZyTraceScopeDef gsScopeQueryInstalled(kScope, "requestQueryInstalledPackage");
CZyTraceScopeDef gsScopeQueryFile(kScope, "requestQueryPackageFile");
CZyTraceScopeDef gsScopeListAll(kScope, "requestListAllInstalledPackages");
CZyTraceScopeDef gsScopeInstalledDeps(kScope, "requestInstalledPackageDependencies");
CZyTraceScopeDef gsScopeFileDeps(kScope, "requestPackageFileDependencies");
CZyTraceScopeDef gsScopeProcessEvent(kScope, "processEvent");
CZyTraceScopeDef gsScopeFinish(kScope, "finishRpmKeeperWorker");

std::string text(CZyString const& s)
{
    return std::string(s.getBuffer(), s.getByteLength());
}

SRpmJobCommand command(NRpmKeeper::tArgv const& argv, std::string const& value = std::string(), int type = 0)
{
    SRpmJobCommand c;
    c.argv = argv;
    c.value = value;
    c.dependencyType = type;
    return c;
}
} // namespace

CPackageManagerService::CPackageManagerService(CPackageManagerComponent& owner)
    : mOwner(owner), mWorkerId(sNoWorker), mPaths(NRpmKeeper::CRpmPaths::fromEnvironment()),
      mConsumers(*this, *this, *this, *this, *this, *this, *this)
{
    CZyTraceScope(gsScopeGeneral)
        .sendFormattedMessage("RpmKeeper: database %s", mPaths.map(NRpmKeeper::CRpmPaths::sDatabase).c_str());
}

CPackageManagerService::~CPackageManagerService()
{
    if (mWorkerId != sNoWorker)
    {
        // The running command ends first: a transaction is never cut.
        CZyThread::join(mWorkerId);
        mWorkerId = sNoWorker;
        for (int kind = RPM_JOB_INSTALL; kind <= RPM_JOB_FILE_DEPENDENCIES; ++kind)
        {
            listen(kind, false);
        }
    }
}

void CPackageManagerService::listen(int kind, bool on)
{
    withJobKind(kind,
                [this, on](auto k)
                {
                    typedef TRpmKeeperWorkerEvent<decltype(k)::value> tEvent;
                    auto& consumer = std::get<decltype(k)::value>(mConsumers);
                    if (on)
                    {
                        tEvent::addListener(consumer);
                    }
                    else
                    {
                        tEvent::removeListener(consumer);
                    }
                });
}

bool CPackageManagerService::isBusy()
{
    if (mWorkerId == sNoWorker)
    {
        return false;
    }
    CZyTraceScope(gsScopeGeneral)
        .sendFormattedError("RpmKeeper workerthread '%s' already started: ID=%Xh", kWorkerName,
                            static_cast<unsigned>(mWorkerId));
    return true;
}

void CPackageManagerService::refuse(int kind)
{
    // Frees the stub's busy slot of the request and tells the client.
    error(static_cast<DSYSSwdlPackageManager::UpdateIdEnum>(kind));
}

void CPackageManagerService::startJob(SRpmJob& job)
{
    if (isBusy())
    {
        refuse(job.kind);
        return;
    }
    job.serviceContext = CZyThread::currentContextID();
    listen(job.kind, true);
    // The worker copies the job before start returns.
    unsigned short const id = CZyThread::start(&CPackageManagerWorker::threadEntry, &job, kWorkerName);
    if (id == sNoWorker)
    {
        CZyTraceScope(gsScopeGeneral)
            .sendFormattedError("RpmKeeper workerthread '%s' could not be started", kWorkerName);
        listen(job.kind, false);
        refuse(job.kind);
        return;
    }
    mWorkerId = id;
    CZyTraceScope(gsScopeGeneral)
        .sendFormattedMessage("RpmKeeper workerthread started, ID=%Xh, name=%s", static_cast<unsigned>(id),
                              kWorkerName);
}

bool CPackageManagerService::finishRpmKeeperWorker(int kind)
{
    CZyTraceScope const scope(gsScopeFinish);
    if (mWorkerId == sNoWorker)
    {
        return true;
    }
    if (!CZyThread::join(mWorkerId))
    {
        scope.sendFormattedError("Could not stop workerthread '%s' (ID=%Xh)!!!", kWorkerName,
                                 static_cast<unsigned>(mWorkerId));
        return false;
    }
    scope.sendFormattedMessage("RpmKeeper workerthread '%s' with ID %Xh stopped, new ID=%Xh", kWorkerName,
                               static_cast<unsigned>(mWorkerId), static_cast<unsigned>(sNoWorker));
    mWorkerId = sNoWorker;
    listen(kind, false);
    return true;
}

void CPackageManagerService::requestInstallPackage(TZyVector<CZyString> const& PackagePaths, bool bNoRepackage,
                                                   bool bVerbose, bool bNoScripts, bool bForce, bool bNoDeps,
                                                   bool bOldPackage, bool bTestOnly, CZyString const& Directory)
{
    CZyTraceScope const scope(gsScopeInstall);
    scope.sendFormattedMessage("RpmKeeper INumPakgs = %d", static_cast<int>(PackagePaths.size()));
    SRpmJob job;
    job.kind = RPM_JOB_INSTALL;
    NRpmKeeper::SInstallFlags flags;
    flags.noRepackage = bNoRepackage;
    flags.verbose = bVerbose;
    flags.noScripts = bNoScripts;
    flags.force = bForce;
    flags.noDeps = bNoDeps;
    flags.oldPackage = bOldPackage;
    flags.testOnly = bTestOnly;
    for (unsigned int i = 0; i < PackagePaths.size(); ++i)
    {
        std::string const path = text(PackagePaths[i]);
        job.commands.push_back(command(mPaths.install(path, flags, text(Directory)), path));
        scope.sendFormattedMessage("RpmKeeper: Inside package Installation");
        scope.sendFormattedMessage("RpmKeeper:requestInstallPackage()- Command executed: %s ",
                                   NRpmKeeper::commandLine(job.commands.back().argv).c_str());
    }
    if (job.commands.empty())
    {
        scope.sendFormattedError("RpmKeeper:requestInstallPackage() no package given");
        refuse(RPM_JOB_INSTALL);
        return;
    }
    startJob(job);
}

void CPackageManagerService::requestErasePackage(TZyVector<CZyString> const& NameOfPackages, bool bVerbose,
                                                 bool bNoScripts, bool bNoDeps, bool bTestOnly)
{
    CZyTraceScope const scope(gsScopeErase);
    SRpmJob job;
    job.kind = RPM_JOB_ERASE;
    NRpmKeeper::SEraseFlags flags;
    flags.verbose = bVerbose;
    flags.noScripts = bNoScripts;
    flags.noDeps = bNoDeps;
    flags.testOnly = bTestOnly;
    for (unsigned int i = 0; i < NameOfPackages.size(); ++i)
    {
        std::string const name = text(NameOfPackages[i]);
        job.commands.push_back(command(mPaths.erase(name, flags), name));
        scope.sendFormattedMessage("RpmKeeper:requestErasePackage()- Command executed: %s ",
                                   NRpmKeeper::commandLine(job.commands.back().argv).c_str());
    }
    if (job.commands.empty())
    {
        scope.sendFormattedError("RpmKeeper:requestErasePackage() no package given");
        refuse(RPM_JOB_ERASE);
        return;
    }
    startJob(job);
}

void CPackageManagerService::requestQueryInstalledPackage(CZyString const& PackageLabel, CZyString const& QueryFormat)
{
    SRpmJob job;
    job.kind = RPM_JOB_QUERY_INSTALLED;
    job.commands.push_back(command(mPaths.queryInstalled(text(PackageLabel), text(QueryFormat))));
    CZyTraceScope(gsScopeQueryInstalled)
        .sendFormattedMessage("RpmKeeper:requestQueryInstalledPackage()- Command executed: %s ",
                              NRpmKeeper::commandLine(job.commands.back().argv).c_str());
    startJob(job);
}

void CPackageManagerService::requestQueryPackageFile(CZyString const& PathToPackage, CZyString const& QueryFormat)
{
    SRpmJob job;
    job.kind = RPM_JOB_QUERY_FILE;
    job.commands.push_back(command(mPaths.queryFile(text(PathToPackage), text(QueryFormat))));
    CZyTraceScope(gsScopeQueryFile)
        .sendFormattedMessage("RpmKeeper:requestQueryPackageFile()- Command executed: %s ",
                              NRpmKeeper::commandLine(job.commands.back().argv).c_str());
    startJob(job);
}

void CPackageManagerService::requestListAllInstalledPackages()
{
    SRpmJob job;
    job.kind = RPM_JOB_LIST_ALL;
    job.commands.push_back(command(mPaths.listAll()));
    CZyTraceScope(gsScopeListAll)
        .sendFormattedMessage("RpmKeeper:requestListAllInstalledPackages()- Command executed: %s ",
                              NRpmKeeper::commandLine(job.commands.back().argv).c_str());
    startJob(job);
}

void CPackageManagerService::startDependencyJob(int kind, CZyString const& value, tDependencyCommand build,
                                                CZyTraceScopeDef const& scope, char const* name)
{
    std::string const v = text(value);
    SRpmJob job;
    job.kind = kind;
    // Requires, conflicts and provides, in this order.
    std::pair<char const*, int> const lists[] = {{"--requires", DSYSSwdlPackageManager::DEP_REQUIRES},
                                                 {"--conflicts", DSYSSwdlPackageManager::DEP_CONFLICTS},
                                                 {"--provides", DSYSSwdlPackageManager::DEP_PROVIDES}};
    for (auto const& l : lists)
    {
        job.commands.push_back(command((mPaths.*build)(v, l.first), v, l.second));
    }
    CZyTraceScope(scope).sendFormattedMessage("RpmKeeper:%s()- Command executed: %s ", name,
                                              NRpmKeeper::commandLine(job.commands.front().argv).c_str());
    startJob(job);
}

void CPackageManagerService::requestInstalledPackageDependencies(CZyString const& PackageLabel)
{
    startDependencyJob(RPM_JOB_INSTALLED_DEPENDENCIES, PackageLabel, &NRpmKeeper::CRpmPaths::installedDependencies,
                       gsScopeInstalledDeps, "requestInstalledPackageDependencies");
}

void CPackageManagerService::requestPackageFileDependencies(CZyString const& PathToPackage)
{
    startDependencyJob(RPM_JOB_FILE_DEPENDENCIES, PathToPackage, &NRpmKeeper::CRpmPaths::fileDependencies,
                       gsScopeFileDeps, "requestPackageFileDependencies");
}

void CPackageManagerService::unitPath(DSYSSwdlPackageManager::ErrorDetail& detail) const
{
    // rpm names a conflicting file where it lies; the client knows the
    // unit's path.
    std::string const& root = mPaths.getRoot();
    std::string const path = text(detail.mErrorText);
    if (detail.mConflictType == DSYSSwdlPackageManager::CONFLICT_FILE && !root.empty() &&
        path.compare(0, root.size() + 1, root + "/") == 0)
    {
        detail.mErrorText = CZyString(path.substr(root.size()).c_str());
    }
}

void CPackageManagerService::finish(int kind, SRpmWorkerData const& data)
{
    CZyTraceScope(gsScopeProcessEvent).sendFormattedMessage("RpmKeeper: worker event of job kind %d", kind);
    if (!finishRpmKeeperWorker(kind))
    {
        return;
    }
    if (data.requestError)
    {
        refuse(kind);
        return;
    }
    std::string const output = text(data.outputText);
    int const result = kind <= RPM_JOB_LIST_ALL ? NRpmKeeper::parseRPMOutput(data.outputType) : data.result;
    TZyVector<DSYSSwdlPackageManager::ErrorDetail> details;
    switch (kind)
    {
    case RPM_JOB_INSTALL:
    {
        CZyTraceScope const scope(gsScopeInstall);
        if (result == DSYSSwdlPackageManager::RPM_ERROR_PACKAGE_BROKEN)
        {
            scope.sendFormattedMessage("RpmKeeper:requestInstallPackage() Failed. Package may be broken ");
            details.push_back(NRpmKeeper::parseDependency(data.outputType, output));
        }
        else if (result == DSYSSwdlPackageManager::RPM_ERROR_DEPENDENCY)
        {
            scope.sendFormattedMessage("RpmKeeper:requestInstallPackage() Failed ");
            DSYSSwdlPackageManager::ErrorDetail detail = NRpmKeeper::parseDependency(data.outputType, output);
            detail.mDependency.mPackageLabel = data.packageValue;
            unitPath(detail);
            scope.sendFormattedMessage("cErrormsg.mDependency.mPackageLabel: = %s", data.packageValue.getBuffer());
            details.push_back(detail);
        }
        else
        {
            scope.sendFormattedMessage(result != 0 ? "RpmKeeper:requestInstallPackage() Failed "
                                                   : "RpmKeeper:requestInstallPackage() Passed ");
        }
        responseInstallPackage(result, details);
        break;
    }
    case RPM_JOB_ERASE:
    {
        CZyTraceScope const scope(gsScopeErase);
        if (result != 0)
        {
            scope.sendFormattedMessage("RpmKeeper:requestErasePackage() Failed ");
            if (data.outputType == NRpmKeeper::ERROR_PKG_DEPENDENCY ||
                data.outputType == NRpmKeeper::ERROR_FILE_DEPENDENCY)
            {
                DSYSSwdlPackageManager::ErrorDetail detail = NRpmKeeper::parseDependency(data.outputType, output);
                detail.mDependency.mPackageLabel = data.packageValue;
                unitPath(detail);
                details.push_back(detail);
            }
        }
        else
        {
            scope.sendFormattedMessage("RpmKeeper:requestErasePackage() Passed ");
        }
        responseErasePackage(result, details);
        break;
    }
    case RPM_JOB_QUERY_INSTALLED:
    case RPM_JOB_QUERY_FILE:
    {
        bool const installed = kind == RPM_JOB_QUERY_INSTALLED;
        CZyTraceScope const scope(installed ? gsScopeQueryInstalled : gsScopeQueryFile);
        char const* const name = installed ? "requestQueryInstalledPackage" : "requestQueryPackageFile";
        scope.sendFormattedMessage("RpmKeeper:%s() %s", name, result != 0 ? "Failed" : "Passed");
        CZyString const answer(result != 0 ? "" : NRpmKeeper::trimmed(output).c_str());
        if (installed)
        {
            responseQueryInstalledPackage(answer, result, details);
        }
        else
        {
            responseQueryPackageFile(answer, result, details);
        }
        break;
    }
    case RPM_JOB_LIST_ALL:
    {
        CZyTraceScope const scope(gsScopeListAll);
        if (result != 0)
        {
            // A failed listing is no empty database.
            scope.sendFormattedMessage("RpmKeeper:requestListAllInstalledPackages() Failed");
            refuse(kind);
            break;
        }
        scope.sendFormattedMessage("RpmKeeper:requestListAllInstalledPackages() Passed");
        TZyVector<CZyString> packages;
        NRpmKeeper::splitLines(output, packages);
        responseListAllInstalledPackages(packages);
        break;
    }
    case RPM_JOB_INSTALLED_DEPENDENCIES:
        responseInstalledPackageDependencies(data.dependencies);
        break;
    default:
        responsePackageFileDependencies(data.dependencies, result, data.errorDetails);
        break;
    }
}
