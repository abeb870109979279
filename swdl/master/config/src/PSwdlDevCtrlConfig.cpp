// The master's configuration and the core-type lookup of the slave roles.
#include <swdl_master/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdlib>

namespace
{
#define MCFG_SCOPE "platform_devctrl_collect_swdl_CPSwdlDevCtrlConfig"
CZyTraceScopeDef sConfigDef(MCFG_SCOPE, "config");
CZyTraceScopeDef sModuleDef(MCFG_SCOPE, "CreateDevCtrlModule");

char const* const kPciFlashStart = "devf-genvpci -r -t4 -b9 -p400,32 -PCI vid=0x10EE,did=0x1,ado=0x800000 -s0x0,8m";
char const* const kJacintoFlashStart = " /bin/devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1";
// The head unit's Jacinto node, where the third flash driver runs.
char const* const kJacintoNode = "/net/hu-jacinto";
tZyUInt32 const kSectorSize = 0x10000;
tZyUInt32 const kFlashSize = 0x800000;
} // namespace

CGSwdlDevCtrlConfig::SNodeRow const CPSwdlDevCtrlConfig::sMasterNodes[] = {
    {"hu-intel", false, "/net/hu-intel/", "/net/hu-intel/", 0},
    {"hu-atom", false, "/net/hu-atom/", "/net/hu-atom/", 0},
    {"hu-omap", false, "/net/hu-omap/", "/net/hu-omap/", 0},
    {"hu-master", false, "/net/hu-master/", "/net/hu-master/", 0},
    {"rse-intel", false, "/net/rse-intel/", "/net/rse-intel/", 0},
    {"rse-atom", false, "/net/rse-atom/", "/net/rse-atom/", 0},
    {"rse-omap", false, "/net/rse-omap/", "/net/rse-omap/", 0},
    {"rse-master", false, "/net/rse-master/", "/net/rse-master/", 0},
    {"hu-jacinto", false, "/net/hu-jacinto/", "/net/hu-jacinto/", 0},
    {"hu-slave", false, "/net/hu-slave/", "/net/hu-slave/", 0},
    {"rse-jacinto", false, "/net/rse-jacinto/", "/net/rse-jacinto/", 0},
    {"rse-slave", false, "/net/rse-slave/", "/net/rse-slave/", 0},
};
tZyUInt32 const CPSwdlDevCtrlConfig::sMasterNodeCount = sizeof(sMasterNodes) / sizeof(sMasterNodes[0]);
char const* const CPSwdlDevCtrlConfig::sMasterKeyFile = "/etc/swdl/master-keys";
tZyUInt32 const CPSwdlDevCtrlConfig::sJacintoDataLimit = 41943040u;

CPSwdlDevCtrlConfig::CPSwdlDevCtrlConfig() : CGSwdlDevCtrlConfig(sMasterKeyFile, KEY_COUNT, SECURITY_HIGH, 0, 0)
{
    mPersistenceDir = "/Zypersistence/";
    mUpdateHistoryDir = "/upd_history/";
    mUpdateStatusDir = "/upd_status/";
    mSpareText = "/var/opt/sys/swdl/";
    mSize = sJacintoDataLimit;
    setPathCheckEnabled(true);
    setStartAppCheckDisabled(false);

    CZyTraceScope scope(sConfigDef);
    char const* const env = std::getenv("HOSTNAME");
    CZyString const value = env != nullptr ? env : "";
    SNodeRow const* row = nullptr;
    for (tZyUInt32 i = 0; i < sMasterNodeCount && row == nullptr; ++i)
    {
        if (value == sMasterNodes[i].name)
        {
            row = &sMasterNodes[i];
        }
    }
    if (row != nullptr)
    {
        setJacintoPrefix(row->jacintoPrefix);
    }
    else
    {
        scope.sendFormattedError("[SWDL] CFG: %s not a known HOSTNAME", value.getBuffer());
        ZySyslog::logMsg(0, ZySyslog::ERROR, "[SWDL] CFG: %s not a known HOSTNAME", value.getBuffer());
    }
    scope.sendWarning("[SWDL] CFG: strong keys are enabled");
    CZyString const prefix = getJacintoPrefix();
    scope.sendFormattedMessage("[SWDL] Config: mount=%s, history=%s, status=%s, tmp=%s, env: %s=%s, jacinto=%s",
                               mPersistenceDir.getBuffer(), mUpdateHistoryDir.getBuffer(), mUpdateStatusDir.getBuffer(),
                               mSpareText.getBuffer(), "HOSTNAME", value.getBuffer(), prefix.getBuffer());
}

CPSwdlDevCtrlConfig::~CPSwdlDevCtrlConfig() {}

void CPSwdlDevCtrlConfig::getFlashDriverConfigs(TZyVector<SFlashDriverConfig>& records)
{
    SFlashDriverConfig r;
    r.sectorSize = kSectorSize;
    r.flashSize = kFlashSize;
    r.index = 1;
    r.startCommand = kPciFlashStart;
    r.device = "/dev/fs0";
    records.push_back(r);
    r.index = 2;
    r.device = "/dev/fs1";
    records.push_back(r);
    r.index = 3;
    r.startCommand = CZyString("on -f ") + kJacintoNode + kJacintoFlashStart;
    r.device = CZyString(kJacintoNode) + "/dev/fs0";
    records.push_back(r);
}

void CPSwdlDevCtrlConfig::GetCfgForSwdlDevCtrlFunc(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind)
{
    configureModules(modules, requestKind);
}

CZySWDLComponentBase* CPSwdlDevCtrlConfig::CreateDevCtrlModule(tZyUInt32 moduleId, CZySWDLDeviceController* controller)
{
    CZyTraceScope scope(sModuleDef);
    if (controller == nullptr)
    {
        scope.sendError("[SWDL] NULL-pointer for DeviceController!");
        return nullptr;
    }
    switch (moduleId)
    {
    case SWDL_JOB_CREATOR_BASE:
        scope.sendMessage("[SWDL] SWDL_JOB_CREATOR_BASE");
        doAssert(__LINE__, __FILE__, "CZySWDLJobCreatorBase has been removed from code!");
        return nullptr;
    case SWDL_UPDATEHANDLER:
    {
        scope.sendMessage("[SWDL] SWDL_UPDATEHANDLER");
        CZySWDLUpdateHandler* const handler = new CZySWDLUpdateHandler(controller);
        if (handler == nullptr)
        {
            scope.sendError("[SWDL] NULL-pointer for UpdateHandler!");
        }
        return handler;
    }
    default:
        scope.sendFormattedMessage("[SWDL] Unknown Module for CPSwdlDevCtrlConfig::CreateDevCtrlModule is %d",
                                   static_cast<int>(moduleId));
        return CGSwdlDevCtrlConfig::CreateDevCtrlModule(moduleId, controller);
    }
}

tZyUInt32 CPSwdlCoreTypeLookup::getCoreTypeForRole(CZyString const& role) const
{
    if (role == "SWDLDevCtrl")
    {
        return 3;
    }
    if (role == "ZySWDLDeviceController")
    {
        return 2;
    }
    return 5;
}
