#include <drivehandler/CGRootServiceImpl.hpp>

#include <model/ZyApplication.hpp>
#include <corekit/ZyCommandLineOptions.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
const char* const kScope = "application_drivehandler_CGRootServiceImpl";
CZyTraceScopeDef sTraceBoot(kScope, "requestBoot");

} // namespace

CGRootServiceImpl::CGRootServiceImpl()
    : mpDriveHandler(CSGDriveHandlerProxy::createProxy("DriveHandler", *this)),
      mGui(ZyCommandLineOptions::getARGC(), ZyCommandLineOptions::getARGV())
{
    mGui.printVersion();
    mGui.printCurrentSettings();
}

CGRootServiceImpl::~CGRootServiceImpl()
{
    if (mpDriveHandler)
        mpDriveHandler->freeProxy(*this);
}

void CGRootServiceImpl::shutdownWith(const char* text)
{
    CZyTraceScope const trace(sTraceBoot);
    trace.sendError(text);
    std::fprintf(stderr, "%s\n", text);
    trace.sendMessage("Application shutting down...");
    ZyApplication::shutdown();
}

void CGRootServiceImpl::bootApplication(CZyBootParameter const&)
{
    SGDriveHandler::DriveHandlerStartParams params;
    params.libraryPath = CZyString(mGui.getLibraryPath());
    params.deviceNumber = mGui.getDeviceNumber();
    params.resourceManagerName = CZyString(mGui.getResourceManagerName());
    params.softwareVersion = CZyString(CPGui::VERSION);
    params.softwareDate = CZyString(CPGui::DATE);
    params.softwareTime = CZyString(CPGui::TIME);
    params.pollingPeriod = int32_t(mGui.getPollingPeriod());
    params.verbose = mGui.getVerbose();
    params.retryBehavior = mGui.getRetryBehavior();

    if (mGui.getLibraryPath()[0] == '\0')
    {
        shutdownWith("Error: you must specify a DLL path name!");
        return;
    }
    // The host file the loader control loads, as named.
    FILE* const f = std::fopen(mGui.getLibraryPath(), "r");
    if (!f)
    {
        shutdownWith((std::string("Error: ") + mGui.getLibraryPath() + " cannot be found!").c_str());
        return;
    }
    std::fclose(f);
    CZyTraceScope(sTraceBoot).sendMessage("Request to start the application...");
    mpDriveHandler->requestStart(params);
}
