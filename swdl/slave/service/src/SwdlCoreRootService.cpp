// FlashAgent's root service: the repository options of the command line.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_slave/SwdlCoreRootService.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <string>

namespace
{
CZyTraceScopeDef sBootDef("components_rootservice_CSwdlCoreRootService", "requestBoot");
} // namespace

CSwdlCoreRootService::CSwdlCoreRootService() {}

CSwdlCoreRootService::~CSwdlCoreRootService() {}

void CSwdlCoreRootService::bootApplication(CZyBootParameter const& parameter)
{
    requestBoot(parameter);
}

void CSwdlCoreRootService::requestBoot(CZyBootParameter const& parameter)
{
    CZyTraceScope scope(sBootDef);
    for (unsigned int i = 0; i < parameter.getArgumentCount(); ++i)
    {
        CZyString const& arg = parameter.getArgument(i);
        CZyString value;
        if (CGSwdlToolbox::bootOptionValue(arg, "-RepositoryPath=", value))
        {
            scope.sendFormattedMessage("requestBoot: repository path %s", value.getBuffer());
            CGSwdlDevCtrlConfig::setRepositoryPath(value);
        }
        if (CGSwdlToolbox::bootOptionValue(arg, "-SecureScriptPath=", value))
        {
            scope.sendFormattedMessage("requestBoot: secure script path %s", value.getBuffer());
            CGSwdlDevCtrlConfig::setSecureScriptPath(value);
        }
    }
}
