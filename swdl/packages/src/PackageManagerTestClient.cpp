#include <packages/PackageManagerTestClient.hpp>

#include <runtime/ZyThread.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <string>

CZyClassID const CPackageManagerTestRequestEvent::sClassID("CPackageManagerTestRequestEvent");
std::atomic<CPackageManagerTestClient*> CPackageManagerTestClient::spInstance{nullptr};

namespace
{
char const kCommandScope[] = "sys_swdl_rpm_rpmkeepertest_rpmkeeper";
char const kResponseScope[] = "sys_swdl_rpm_testrpmkeeper_testrpmkeeper";

CZyTraceScopeDef gsScopeCmdGeneral(kCommandScope, "general");
CZyTraceScopeDef gsScopeCmdInstall(kCommandScope, "InstallPackage");
CZyTraceScopeDef gsScopeCmdErase(kCommandScope, "ErasePackage");
CZyTraceScopeDef gsScopeCmdQueryInstalled(kCommandScope, "QueryInstalledPackage");
CZyTraceScopeDef gsScopeCmdQueryFile(kCommandScope, "QueryPackageFile");
CZyTraceScopeDef gsScopeCmdListAll(kCommandScope, "ListAllInstalledPackages");
CZyTraceScopeDef gsScopeCmdInstalledDeps(kCommandScope, "InstalledPackageDependencies");
CZyTraceScopeDef gsScopeCmdFileDeps(kCommandScope, "PackageFileDependencies");

CZyTraceScopeDef gsScopeRspInstall(kResponseScope, "responseInstallPackage");
CZyTraceScopeDef gsScopeRspFileDeps(kResponseScope, "responsePackageFileDependencies");
CZyTraceScopeDef gsScopeRspInstalledDeps(kResponseScope, "responseInstalledPackageDependencies");
CZyTraceScopeDef gsScopeRspListAll(kResponseScope, "responseListAllInstalledPackages");
CZyTraceScopeDef gsScopeRspQueryFile(kResponseScope, "responseQueryPackageFile");
CZyTraceScopeDef gsScopeRspQueryInstalled(kResponseScope, "responseQueryInstalledPackage");
CZyTraceScopeDef gsScopeRspErase(kResponseScope, "responseErasePackage");

int installPackage(int);
int erasePackage(int);
int queryInstalledPackage(int);
int queryPackageFile(int);
int listAllInstalledPackages(int);
int installedPackageDependencies(int);
int packageFileDependencies(int);

CZyTraceCallbackDef gsInstallDef(&installPackage, "sys_swdl_rpm_rpmkeepertest_InstallPackage", "InstallPackage");
CZyTraceCallbackParam gsInstallPaths(gsInstallDef, "PackagePaths", ZyTraceCallbackType::STRING);
CZyTraceCallbackParam gsInstallNoRepackage(gsInstallDef, "bNoRepackage", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallVerbose(gsInstallDef, "bVerbose", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallNoScripts(gsInstallDef, "bNoScripts", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallForce(gsInstallDef, "bForce", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallNoDeps(gsInstallDef, "bNoDeps", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallOldPackage(gsInstallDef, "bOldPackage", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallTestOnly(gsInstallDef, "bTestOnly", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsInstallDirectory(gsInstallDef, "Directory", ZyTraceCallbackType::STRING);

CZyTraceCallbackDef gsEraseDef(&erasePackage, "sys_swdl_rpm_rpmkeepertest_ErasePackage", "ErasePackage");
CZyTraceCallbackParam gsEraseNames(gsEraseDef, "NameOfPackages", ZyTraceCallbackType::STRING);
CZyTraceCallbackParam gsEraseVerbose(gsEraseDef, "bVerbose", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsEraseNoScripts(gsEraseDef, "bNoScripts", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsEraseNoDeps(gsEraseDef, "bNoDeps", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackParam gsEraseTestOnly(gsEraseDef, "bTestOnly", ZyTraceCallbackType::INTEGER);

CZyTraceCallbackDef gsQueryInstalledDef(&queryInstalledPackage, "sys_swdl_rpm_rpmkeepertest_QueryInstalledPackage",
                                        "QueryInstalledPackage");
CZyTraceCallbackParam gsQueryInstalledLabel(gsQueryInstalledDef, "PackageLabel", ZyTraceCallbackType::STRING);
CZyTraceCallbackParam gsQueryInstalledFormat(gsQueryInstalledDef, "QueryFormat", ZyTraceCallbackType::STRING);

CZyTraceCallbackDef gsQueryFileDef(&queryPackageFile, "sys_swdl_rpm_rpmkeepertest_QueryPackageFile",
                                   "QueryPackageFile");
CZyTraceCallbackParam gsQueryFilePath(gsQueryFileDef, "PathToPackage", ZyTraceCallbackType::STRING);
CZyTraceCallbackParam gsQueryFileFormat(gsQueryFileDef, "QueryFormat", ZyTraceCallbackType::STRING);

CZyTraceCallbackDef gsListAllDef(&listAllInstalledPackages, "sys_swdl_rpm_rpmkeepertest_ListAllInstalledPackages",
                                 "ListAllInstalledPackages");

CZyTraceCallbackDef gsInstalledDepsDef(&installedPackageDependencies,
                                       "sys_swdl_rpm_rpmkeepertest_InstalledPackageDependencies",
                                       "InstalledPackageDependencies");
CZyTraceCallbackParam gsInstalledDepsLabel(gsInstalledDepsDef, "PackageLabel", ZyTraceCallbackType::STRING);

CZyTraceCallbackDef gsFileDepsDef(&packageFileDependencies, "sys_swdl_rpm_rpmkeepertest_PackageFileDependencies",
                                  "PackageFileDependencies");
CZyTraceCallbackParam gsFileDepsPath(gsFileDepsDef, "PathToPackage", ZyTraceCallbackType::STRING);

CZyString stringOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    CZyString value;
    def.getString(param, value);
    return value;
}

// A flag is set by exactly 1.
bool flagOf(CZyTraceCallbackDef const& def, CZyTraceCallbackParam const& param)
{
    int value = 0;
    def.getInt(param, value);
    return value == 1;
}

// Sends the request when a client exists.
void send(CPackageManagerTestRequestEvent* event)
{
    CPackageManagerTestClient* const client = CPackageManagerTestClient::spInstance.load();
    if (client == nullptr)
    {
        delete event;
        return;
    }
    client->post(event);
}

int installPackage(int)
{
    CZyTraceScope const scope(gsScopeCmdInstall);
    CZyString const paths = stringOf(gsInstallDef, gsInstallPaths);
    if (paths.getByteLength() == 0)
    {
        scope.sendFormattedError("Callback sys_swdl_rpm_rpmkeepertest_InstallPackage: no packages specified");
        return -1;
    }
    CPackageManagerTestRequestEvent* const event = new CPackageManagerTestRequestEvent;
    event->mRequest = DSYSSwdlPackageManager::UPD_ID_requestInstallPackage;
    splitPackageList(paths, event->mList);
    CZyTraceCallbackParam const* const flags[] = {&gsInstallNoRepackage, &gsInstallVerbose, &gsInstallNoScripts,
                                                  &gsInstallForce,       &gsInstallNoDeps,  &gsInstallOldPackage,
                                                  &gsInstallTestOnly};
    for (int i = 0; i < 7; ++i)
    {
        event->mFlags[i] = flagOf(gsInstallDef, *flags[i]);
    }
    event->mText = stringOf(gsInstallDef, gsInstallDirectory);
    scope.sendFormattedMessage("Calling the function requestInstallPackage");
    send(event);
    scope.sendFormattedMessage("TestUtil::InstallPackage() Successfully Called!");
    return 0;
}

int erasePackage(int)
{
    CZyTraceScope const scope(gsScopeCmdErase);
    CZyString const names = stringOf(gsEraseDef, gsEraseNames);
    if (names.getByteLength() == 0)
    {
        scope.sendFormattedError("Callback sys_swdl_rpm_rpmkeepertest_ErasePackage: no packages specified");
        return -1;
    }
    CPackageManagerTestRequestEvent* const event = new CPackageManagerTestRequestEvent;
    event->mRequest = DSYSSwdlPackageManager::UPD_ID_requestErasePackage;
    splitPackageList(names, event->mList);
    CZyTraceCallbackParam const* const flags[] = {&gsEraseVerbose, &gsEraseNoScripts, &gsEraseNoDeps, &gsEraseTestOnly};
    for (int i = 0; i < 4; ++i)
    {
        event->mFlags[i] = flagOf(gsEraseDef, *flags[i]);
    }
    scope.sendFormattedMessage("Calling the function requestErasePackage");
    send(event);
    scope.sendFormattedMessage("TestUtil::ErasePackage() Successfully Called!");
    return 0;
}

// The commands of one string and an optional format.
int textCommand(CZyTraceScopeDef const& def, CZyTraceCallbackDef const& command, CZyTraceCallbackParam const& text,
                CZyTraceCallbackParam const* format, int request, char const* missing, char const* name)
{
    CZyTraceScope const scope(def);
    CZyString const value = stringOf(command, text);
    if (value.getByteLength() == 0)
    {
        scope.sendFormattedError("Callback sys_swdl_rpm_rpmkeepertest_%s: %s", name, missing);
        return -1;
    }
    CPackageManagerTestRequestEvent* const event = new CPackageManagerTestRequestEvent;
    event->mRequest = request;
    event->mText = value;
    if (format != nullptr)
    {
        event->mFormat = stringOf(command, *format);
    }
    scope.sendFormattedMessage("Calling the function request %s", name);
    send(event);
    scope.sendFormattedMessage("TestUtil::%s() Successfully Called!", name);
    return 0;
}

int queryInstalledPackage(int)
{
    return textCommand(gsScopeCmdQueryInstalled, gsQueryInstalledDef, gsQueryInstalledLabel, &gsQueryInstalledFormat,
                       DSYSSwdlPackageManager::UPD_ID_requestQueryInstalledPackage, "no packages specified",
                       "QueryInstalledPackage");
}

int queryPackageFile(int)
{
    return textCommand(gsScopeCmdQueryFile, gsQueryFileDef, gsQueryFilePath, &gsQueryFileFormat,
                       DSYSSwdlPackageManager::UPD_ID_requestQueryPackageFile, "no file specified", "QueryPackageFile");
}

int installedPackageDependencies(int)
{
    return textCommand(gsScopeCmdInstalledDeps, gsInstalledDepsDef, gsInstalledDepsLabel, nullptr,
                       DSYSSwdlPackageManager::UPD_ID_requestInstalledPackageDependencies, "no package specified",
                       "InstalledPackageDependencies");
}

int packageFileDependencies(int)
{
    return textCommand(gsScopeCmdFileDeps, gsFileDepsDef, gsFileDepsPath, nullptr,
                       DSYSSwdlPackageManager::UPD_ID_requestPackageFileDependencies, "no path specified",
                       "PackageFileDependencies");
}

int listAllInstalledPackages(int)
{
    if (CPackageManagerTestClient::spInstance.load() != nullptr)
    {
        CPackageManagerTestRequestEvent* const event = new CPackageManagerTestRequestEvent;
        event->mRequest = DSYSSwdlPackageManager::UPD_ID_requestListAllInstalledPackages;
        send(event);
        CZyTraceScope(gsScopeCmdListAll)
            .sendFormattedMessage("TestUtil::ListAllInstalledPackages() Successfully Called!");
    }
    return 0;
}

void traceDetails(CZyTraceScopeDef const& def, char const* name,
                  TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& details)
{
    CZyTraceScope const scope(def);
    for (unsigned int i = details.size(); i-- > 0;)
    {
        scope.sendFormattedMessage("RpmKeeper:%s()- Conflict Type: %d Dependency Type: %d ", name,
                                   static_cast<int>(details[i].mConflictType),
                                   static_cast<int>(details[i].mDependency.mDependencyType));
    }
}

void traceDependencies(CZyTraceScope const& scope, char const* name,
                       TZyVector<DSYSSwdlPackageManager::Dependency> const& list)
{
    scope.sendFormattedMessage("RpmKeeper:%s()- Dep list  size: %d ", name, static_cast<int>(list.size()));
    for (unsigned int i = 0; i < list.size(); ++i)
    {
        DSYSSwdlPackageManager::Dependency const& d = list[i];
        scope.sendFormattedMessage(
            "RpmKeeper:%s()- PackageLabel: %s  DependencyLabel: %s  Operator: %d  Version: %s  DependencyType: %d",
            name, d.mPackageLabel.getBuffer(), d.mDependencyLabel.getBuffer(), static_cast<int>(d.mOperator),
            d.mVersion.getBuffer(), static_cast<int>(d.mDependencyType));
    }
}
} // namespace

void splitPackageList(CZyString const& text, TZyVector<CZyString>& list)
{
    std::string const all(text.getBuffer(), text.getByteLength());
    std::size_t start = 0;
    while (start <= all.size())
    {
        std::size_t end = all.find(';', start);
        if (end == std::string::npos)
        {
            end = all.size();
        }
        if (end > start)
        {
            list.push_back(CZyString(all.substr(start, end - start).c_str()));
        }
        start = end + 1;
    }
}

CPackageManagerTestClient::CPackageManagerTestClient(CPackageManagerTestComponent& owner, char const* role)
    : CDSYSSwdlPackageManagerClientBase(role), mOwner(owner), mContext(CZyThread::currentContextID())
{
    CPackageManagerTestRequestEvent::addListener(*this);
}

CPackageManagerTestClient::~CPackageManagerTestClient()
{
    CPackageManagerTestRequestEvent::removeListener(*this);
}

void CPackageManagerTestClient::post(CPackageManagerTestRequestEvent* event)
{
    event->send(mContext);
}

void CPackageManagerTestClient::processEvent(CPackageManagerTestRequestEvent const& e)
{
    if (mpProxy == nullptr)
    {
        return;
    }
    switch (e.mRequest)
    {
    case DSYSSwdlPackageManager::UPD_ID_requestInstallPackage:
        mpProxy->requestInstallPackage(*this, e.mList, e.mFlags[0], e.mFlags[1], e.mFlags[2], e.mFlags[3], e.mFlags[4],
                                       e.mFlags[5], e.mFlags[6], e.mText);
        break;
    case DSYSSwdlPackageManager::UPD_ID_requestErasePackage:
        mpProxy->requestErasePackage(*this, e.mList, e.mFlags[0], e.mFlags[1], e.mFlags[2], e.mFlags[3]);
        break;
    case DSYSSwdlPackageManager::UPD_ID_requestQueryInstalledPackage:
        mpProxy->requestQueryInstalledPackage(*this, e.mText, e.mFormat);
        break;
    case DSYSSwdlPackageManager::UPD_ID_requestQueryPackageFile:
        mpProxy->requestQueryPackageFile(*this, e.mText, e.mFormat);
        break;
    case DSYSSwdlPackageManager::UPD_ID_requestListAllInstalledPackages:
        mpProxy->requestListAllInstalledPackages(*this);
        break;
    case DSYSSwdlPackageManager::UPD_ID_requestInstalledPackageDependencies:
        mpProxy->requestInstalledPackageDependencies(*this, e.mText);
        break;
    default:
        mpProxy->requestPackageFileDependencies(*this, e.mText);
        break;
    }
}

void CPackageManagerTestClient::responseInstallPackage(
    tZyInt32 Result, TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails)
{
    CZyTraceScope const scope(gsScopeRspInstall);
    if (Result == 0 || Result == DSYSSwdlPackageManager::RPM_ERROR_PACKAGE_BROKEN)
    {
        scope.sendFormattedMessage(
            Result == 0 ? "RpmKeeper:responseInstallPackage() Successfully Called!"
                        : "RpmKeeper:responseInstallPackage() Successfully Called(RPM_ERROR_PACKAGE_BROKEN)!");
        scope.sendFormattedMessage("RpmKeeper:responseInstallPackage()- error details size: %d",
                                   static_cast<int>(ErrorDetails.size()));
        if (Result != 0 && ErrorDetails.size() != 0)
        {
            scope.sendFormattedMessage("RpmKeeper:responseInstallPackage()- Error Details: %s",
                                       ErrorDetails[ErrorDetails.size() - 1].mErrorText.getBuffer());
        }
        return;
    }
    traceDetails(gsScopeRspInstall, "responseInstallPackage", ErrorDetails);
}

void CPackageManagerTestClient::responseErasePackage(tZyInt32 Result,
                                                     TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails)
{
    if (Result != 0)
    {
        traceDetails(gsScopeRspErase, "responseErasePackage", ErrorDetails);
        return;
    }
    CZyTraceScope(gsScopeRspErase).sendFormattedMessage("RpmKeeper:responseErasePackage() Successfully Called!");
}

void CPackageManagerTestClient::responseQueryInstalledPackage(
    CZyString const& QueryResult, tZyInt32 Result, TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails)
{
    CZyTraceScope const scope(gsScopeRspQueryInstalled);
    if (Result != 0)
    {
        traceDetails(gsScopeRspQueryInstalled, "responseQueryInstalledPackage", ErrorDetails);
        return;
    }
    scope.sendFormattedMessage("RpmKeeper:responseQueryInstalledPackage() Successfully Called!");
    scope.sendFormattedMessage("RpmKeeper:responseQueryInstalledPackage()- Query Result String: %s  Query Result: %d ",
                               QueryResult.getBuffer(), static_cast<int>(Result));
}

void CPackageManagerTestClient::responseQueryPackageFile(
    CZyString const& QueryResult, tZyInt32 Result, TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails)
{
    CZyTraceScope const scope(gsScopeRspQueryFile);
    scope.sendFormattedMessage("RpmKeeper:responseQueryPackageFile()- Query Result String: %s  Query Result: %d ",
                               QueryResult.getBuffer(), static_cast<int>(Result));
    if (ErrorDetails.size() != 0)
    {
        DSYSSwdlPackageManager::ErrorDetail const& e = ErrorDetails[0];
        scope.sendFormattedMessage("RpmKeeper:responseQueryPackageFile()- Error Details: ConflictType - %d  File - %s",
                                   static_cast<int>(e.mConflictType), e.mErrorText.getBuffer());
        DSYSSwdlPackageManager::Dependency const& d = e.mDependency;
        scope.sendFormattedMessage("RpmKeeper:responseQueryPackageFile()- Dependencies : PackageLabel- %s  "
                                   "DependencyLabel- %s  Operator- %d  Version- %s  DependencyType- %d",
                                   d.mPackageLabel.getBuffer(), d.mDependencyLabel.getBuffer(),
                                   static_cast<int>(d.mOperator), d.mVersion.getBuffer(),
                                   static_cast<int>(d.mDependencyType));
    }
}

void CPackageManagerTestClient::responseListAllInstalledPackages(TZyVector<CZyString> const& PackageList)
{
    CZyTraceScope const scope(gsScopeRspListAll);
    scope.sendFormattedMessage("RpmKeeper:responseListAllInstalledPackages()- No of Packages Installed: %d ",
                               static_cast<int>(PackageList.size()));
    for (unsigned int i = 0; i < PackageList.size(); ++i)
    {
        scope.sendFormattedMessage("RpmKeeper:responseListAllInstalledPackages()- Package Installed: %s ",
                                   PackageList[i].getBuffer());
    }
}

void CPackageManagerTestClient::responseInstalledPackageDependencies(
    TZyVector<DSYSSwdlPackageManager::Dependency> const& DependencyList)
{
    traceDependencies(CZyTraceScope(gsScopeRspInstalledDeps), "responseInstalledPackageDependencies", DependencyList);
}

void CPackageManagerTestClient::responsePackageFileDependencies(
    TZyVector<DSYSSwdlPackageManager::Dependency> const& DependencyList, tZyInt32,
    TZyVector<DSYSSwdlPackageManager::ErrorDetail> const&)
{
    traceDependencies(CZyTraceScope(gsScopeRspFileDeps), "responsePackageFileDependencies", DependencyList);
}
