/*
 * Boots the application by parsing the process's command line into the shared
 * DmsStartup::settings(), with the connect flag fixed at construction; if parsing fails, the
 * application is shut down with code -1.
 */
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/ZyRootServiceImpl.hpp>

#include <model/ZyApplication.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

CZyRootServiceImpl::CZyRootServiceImpl(bool withConnect) : mWithConnect(withConnect) {}

CZyRootServiceImpl::~CZyRootServiceImpl() {}

void CZyRootServiceImpl::bootApplication(CZyBootParameter const&)
{
    if (!parseCommandLine(mWithConnect))
    {
        ZyApplication::shutdown(-1);
    }
}

bool CZyRootServiceImpl::parseCommandLine(bool withConnect)
{
    return DmsStartup::parseCommandLine(ZyCommandLineOptions::getARGC(), ZyCommandLineOptions::getARGV(),
                                        DmsStartup::settings(), withConnect);
}
