// The application functions of the start-up: root component start-up,
// shutdown and restart requests, start-up errors and name look-ups.
#include <model/ZyApplication.hpp>
#include <model/ZyApplicationController.hpp>
#include <model/ZyBootRequestEvent.hpp>
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyDSIStartupOptions.hpp>
#include <model/ZyServiceEvents.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyError.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/sched.h>

#include <cerrno>
#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startup(
    "sys_orvex_appbase_application_base_ZyApplication", "startup");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startupError(
    "sys_orvex_appbase_application_base_ZyApplication", "startupError");

namespace
{
char const* const sRootServiceSuffix = ".ZyRootService";
char const* const sEmpty = "";

std::uint16_t resolve(std::uint16_t contextId)
{
    return contextId == CZyThread::CURRENT_CONTEXT_ID ? CZyThread::currentContextID() : contextId;
}

// send deletes a request whose thread takes no events (none started, or
// ended): said here, since nothing would ever answer it.
bool requestQueued(bool sent, char const* request, std::uint16_t contextId)
{
    if (!sent)
    {
        CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startup);
        trace.sendFormattedError("cannot queue the %s request to thread %d", request, static_cast<int>(contextId));
        ZySyslog::logMsg(0, ZySyslog::ERROR, "cannot queue the %s request to thread %d", request,
                         static_cast<int>(contextId));
    }
    return sent;
}

ZySystemConfig::SZyThreadEntry const* threadEntry(std::uint16_t contextId)
{
    ZySystemConfig::SZySystemConfig const* const config = IZyApplicationController::getSystemConfig();
    std::uint16_t const id = resolve(contextId);
    if (config == nullptr || config->threadConfig.threads == nullptr || id >= config->threadConfig.count)
    {
        return nullptr;
    }
    return &config->threadConfig.threads[id];
}
} // namespace

CZyComponentAddress const* ZyApplication::startup(CZyComponentAddress const& root, std::uint32_t restartCount, int argc,
                                                  char** argv, std::uint16_t senderContextId, bool withRootService)
{
    if (&root == &CZyComponentAddress::invalid)
    {
        return nullptr;
    }
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startup);
    CZyProxyAddress const proxy(CZyThread::currentContextID(), 0);
    CZyServiceProxyInfo const info(proxy, root);
    bool all = requestQueued((new CZyServiceRequestEvent(info, ZyServices::REQUEST_LOAD_COMPONENT, 0, 0))->send(),
                             "load", root.getContextID());

    bool const waitForBoot = ZyStartupOptions::getDSIWaitForBoot();
    if (withRootService || !waitForBoot)
    {
        trace.sendMessage("startup with root component");
        unsigned int const count = argc > 0 ? static_cast<unsigned int>(argc) : 0u;
        CZyBootRequestEvent* const boot = new CZyBootRequestEvent(root, restartCount, count);
        for (unsigned int i = 0; argv != nullptr && i < count; ++i)
        {
            boot->getParameter().addCmdLineArg(argv[i]);
        }
        all = requestQueued(boot->send(), "boot", root.getContextID()) && all;
    }
    if (!(withRootService && waitForBoot) && senderContextId != CZyThread::INVALID_CONTEXT_ID)
    {
        trace.sendMessage("startup without root component");
        all = sendRegistrationRequest(senderContextId) && all;
    }
    // An application whose requests cannot all arrive never comes up.
    return all ? &root : nullptr;
}

bool ZyApplication::sendRegistrationRequest(std::uint16_t senderContextId)
{
    CZyProxyAddress const proxy(CZyThread::currentContextID(), 0);
    CZyServiceProxyInfo const info(proxy, CZyComponentAddress(senderContextId, 0));
    return requestQueued((new CZyServiceRequestEvent(info, ZyServices::REQUEST_DSI_REGISTER, 0, 0))->send(),
                         "registration", senderContextId);
}

bool ZyApplication::shutdown()
{
    return IZyApplicationController::shutdown(0);
}

bool ZyApplication::shutdown(int exitCode)
{
    return IZyApplicationController::shutdown(exitCode);
}

void ZyApplication::restart()
{
    IZyApplicationController::restart();
}

bool ZyApplication::checkRoot(CZyComponentRegistry const& registry, std::uint16_t contextId, int index)
{
    std::size_t const suffix = std::strlen(sRootServiceSuffix);
    CZyComponentRegistry::CZyEntry const* const entries = registry.getEntries();
    for (int i = 0; entries != nullptr && i < registry.getCount(); ++i)
    {
        char const* const name = entries[i].name;
        if (name == nullptr)
        {
            continue;
        }
        std::size_t const length = std::strlen(name);
        if (length >= suffix && std::memcmp(name + length - suffix, sRootServiceSuffix, suffix) == 0 &&
            entries[i].address.getContextID() == contextId && entries[i].address.getIndex() == index)
        {
            return true;
        }
    }
    return false;
}

int ZyApplication::startupError(char const* message, int previous)
{
    if (previous != 0)
    {
        return -1;
    }
    char const* const text = message != nullptr ? message : "";
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startupError);
    trace.sendFormattedError("%s", text);
    ZySyslog::logMsg(0, ZySyslog::CRITICAL, "%s", text);
    return -1;
}

int ZyApplication::startupOSError(char const* message, int previous)
{
    int const code = errno;
    if (previous != 0)
    {
        return -1;
    }
    if (code == 0)
    {
        return startupError(message, previous);
    }
    char const* const text = message != nullptr ? message : "";
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startupError);
    trace.sendFormattedError("%s (OS error code %d)", text, code);
    ZyError::reportOSError(0, ZySyslog::CRITICAL, code, text);
    return -1;
}

char const* ZyApplication::getProcessName()
{
    ZySystemConfig::SZySystemConfig const* const config = IZyApplicationController::getSystemConfig();
    if (config == nullptr || config->processIndex < 0)
    {
        return sEmpty;
    }
    char const* const name =
        ZySystemConfig::processName(config->processConfig, static_cast<std::uint32_t>(config->processIndex));
    return name != nullptr ? name : sEmpty;
}

char const* ZyApplication::getProcessName(std::uint16_t contextId)
{
    ZySystemConfig::SZyThreadEntry const* const entry = threadEntry(contextId);
    if (entry == nullptr)
    {
        return sEmpty;
    }
    char const* const name =
        ZySystemConfig::processName(IZyApplicationController::getSystemConfig()->processConfig, entry->processIndex);
    return name != nullptr ? name : sEmpty;
}

char const* ZyApplication::getThreadName(std::uint16_t contextId, char const* defaultName)
{
    ZySystemConfig::SZyThreadEntry const* const entry = threadEntry(contextId);
    return entry != nullptr && entry->name != nullptr ? entry->name : defaultName;
}

char const* ZyApplication::getThreadName(char const* defaultName)
{
    return getThreadName(CZyThread::CURRENT_CONTEXT_ID, defaultName);
}

char const* ZyApplication::getThreadName()
{
    return getThreadName(CZyThread::CURRENT_CONTEXT_ID, sEmpty);
}

char const* ZyApplication::getThreadName(std::uint16_t contextId)
{
    return getThreadName(contextId, sEmpty);
}

CZyThreadInfo ZyApplication::getThreadInfo(std::uint16_t contextId)
{
    ZyOSTypes::SZyThreadInfo info;
    std::memset(&info, 0, sizeof(info));
    IZyApplicationController::getThreadInfo(contextId, info);
    return CZyThreadInfo(info);
}

CZyThreadInfoVector ZyApplication::getThreadInfo()
{
    CZyThreadInfoVector infos;
    IZyApplicationController::getThreadInfo(infos);
    return infos;
}

char const* ZyApplication::getApsName(char const* name)
{
    if (name == nullptr)
    {
        return nullptr;
    }
    int const argc = ZyCommandLineOptions::getARGC();
    char** const argv = ZyCommandLineOptions::getARGV();
    std::size_t const length = std::strlen(name);
    for (int i = 1; argv != nullptr && i < argc; ++i)
    {
        char const* const arg = argv[i];
        if (arg == nullptr || std::strncmp(arg, "--map", 5) != 0)
        {
            continue;
        }
        char const* const key = arg + 5;
        char const* const equals = std::strchr(key, '=');
        if (equals != nullptr && static_cast<std::size_t>(equals - key) == length &&
            std::strncmp(key, name, length) == 0)
        {
            return equals + 1;
        }
    }
    return name;
}

int ZyApplication::getAPSPartitionId(char const* name)
{
    CZyTraceScope const trace(gsTraceServerScopeDef_sys_orvex_appbase_application_base_ZyApplication_startup);
    trace.sendFormattedMessage("Retrieve APSID Name: %s", name != nullptr ? name : "(null)");
    if (name == nullptr)
    {
        return -1;
    }
    char mapped[256];
    std::strncpy(mapped, getApsName(name), sizeof(mapped) - 1);
    mapped[sizeof(mapped) - 1] = '\0';
    plat_aps_lookup_parms parms;
    parms.name = mapped;
    parms.id = -1;
    if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &parms, sizeof(parms)) == 0)
    {
        trace.sendFormattedMessage("Retrieve APSID Name: %s MappedName:%s ID: %d", name, mapped, parms.id);
        return parms.id;
    }
    int const code = errno;
    ZySyslog::logMsg(0, ZySyslog::INFO, "APS partition name: %s could not be found %d", mapped, code);
    trace.sendFormattedError("Retrieve APSID Name: %s MappedName:%s ID: %d failed %d", name, mapped, parms.id, code);
    return -1;
}
