// FlashAgent's root service: the repository options of the command line.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_slave/SwdlCoreRootService.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <string>

namespace
{
CZyTraceScopeDef sBootDef("components_rootservice_CSwdlCoreRootService", "requestBoot");

// The value after the argument's first "=" when option appears anywhere in it.
bool optionValue(std::string const& argument, char const* option, CZyString& value)
{
    if (argument.find(option) == std::string::npos)
    {
        return false;
    }
    value = CZyString(argument.substr(argument.find('=') + 1).c_str());
    return true;
}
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
        std::string const text(arg.getBuffer(), arg.getByteLength());
        CZyString value;
        if (optionValue(text, "-RepositoryPath=", value))
        {
            scope.sendFormattedMessage("requestBoot: repository path %s", value.getBuffer());
            CGSwdlDevCtrlConfig::setRepositoryPath(value);
        }
        if (optionValue(text, "-SecureScriptPath=", value))
        {
            scope.sendFormattedMessage("requestBoot: secure script path %s", value.getBuffer());
            CGSwdlDevCtrlConfig::setSecureScriptPath(value);
        }
    }
}
