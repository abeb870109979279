#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/ZyRootServiceImpl.hpp>

#include <model/ZyApplication.hpp>

#include <corekit/ZyCommandLineOptions.hpp>

CZyRootServiceImpl::CZyRootServiceImpl() {}

CZyRootServiceImpl::~CZyRootServiceImpl() {}

void CZyRootServiceImpl::bootApplication(CZyBootParameter const&)
{
    if (!parseCommandLine())
    {
        ZyApplication::shutdown(-1);
    }
}

bool CZyRootServiceImpl::parseCommandLine()
{
    return DmsStartup::parseCommandLine(ZyCommandLineOptions::getARGC(), ZyCommandLineOptions::getARGV(),
                                        DmsStartup::settings());
}
