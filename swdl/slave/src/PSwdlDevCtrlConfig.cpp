// The slave's configuration and job factory.
#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLJobClassTable.hpp>
#include <swdl_common/ZySWDLJobCreatorBase.hpp>
#include <swdl_common/ZySWDLUpdateHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <string>

namespace
{
#define PCFG_SCOPE "platform_devctrl_collect_swdl_CPSwdlDevCtrlConfig"
CZyTraceScopeDef sConfigDef(PCFG_SCOPE, "config");
CZyTraceScopeDef sModuleDef(PCFG_SCOPE, "CreateDevCtrlModule");
CZyTraceScopeDef sCreateJobDef(PCFG_SCOPE, "createJob");

char const* const kFlashDriverStart = "devf-generic -r -b5 -s0x20000000,64m,,,128k,2,1";
std::string::size_type const kMaxAction = 255;

bool prefix(std::string const& name, char const* text)
{
    return name.compare(0, std::char_traits<char>::length(text), text) == 0;
}

// One row's result: the class to build with its arguments, or none with
// the row's error text already traced.
struct SChoice
{
    char const* className = nullptr;
    SZySWDLJobArgs args;
};

SChoice choose(std::string const& name, std::string const& tag3, std::string const& action, IZySWDLBaseData* object,
               CZyTraceScope const& scope)
{
    SChoice c;
    if (name == "FIL" || name == "FILE" || name == "NAND")
    {
        c.className = "CZyJobFileCopy";
    }
    else if (prefix(name, "DMB"))
    {
        if (action == "ERASE")
        {
            c.className = "CZyJobDMBErase";
        }
        else if (action == "FLASH" || action == "FINALIZEFLASH" || action == "INITFLASH")
        {
            c.className = "CZyJobDMBFlash";
        }
        else if (action == "VERIFY")
        {
            c.className = "CZyJobDMBVerify";
        }
        else
        {
            scope.sendFormattedError("%s is an unknown Action for the Tag %s update ", action.c_str(), tag3.c_str());
        }
    }
    else if (prefix(name, "RPM"))
    {
        c.className = "CZyJobSwdlRpmJob";
    }
    else if (prefix(name, "INIC"))
    {
        c.className = "CZyJobInicUpdate";
    }
    else if (prefix(name, "SIRIUS"))
    {
        c.className = "CZyJobSiriusUpdate";
    }
    else if (prefix(name, "PWC"))
    {
        c.className = "CZyJobOnOffController";
    }
    else if (prefix(name, "ENV"))
    {
        c.className = "CZyJobEnvControl";
    }
    else if (prefix(name, "DIAG"))
    {
        c.className = "CZyJobDiagnosisController";
    }
    else if (prefix(name, "NOR"))
    {
        CZyString const cpu = object->getValue("CPU");
        CZyString const partition = object->getValue("Partition");
        scope.sendFormattedMessage("[SWDL] NOR job, CPU=%s(patition=%s), action tag=%s ", cpu.getBuffer(),
                                   partition.getBuffer(), action.c_str());
        bool const jacinto = cpu == "Jacinto";
        if (action == "ERASE")
        {
            c.className = jacinto ? "CZyJobNORFlashJacintoErase" : "CZyFlashJobErase";
        }
        else if (action == "FLASH")
        {
            c.className = jacinto ? "CZyJobNORFlashJacintoProgram" : "CZyFlashJobProgram";
        }
        else
        {
            scope.sendFormattedError(jacinto ? "[SWDL] %s is an unknown Action for Jacinto %s update "
                                             : "[SWDL] %s is an unknown Action for Omap/Intel %s update ",
                                     action.c_str(), tag3.c_str());
        }
    }
    else if (prefix(name, "HD") || prefix(name, "IBOC") || prefix(name, "CaymanHD"))
    {
        c.className = "CZyJobCaymanHdDmbUpdate";
        c.args.device1 = "/dev/i2c/i2c_3/hd";
        c.args.chipKind = 2;
        c.args.flag = 1;
    }
    else if (prefix(name, "CaymanDMB"))
    {
        c.className = "CZyJobCaymanHdDmbUpdate";
        c.args.device1 = "/dev/spi20";
        c.args.chipKind = 3;
        c.args.flag = 1;
    }
    else if (prefix(name, "SPIEEPROM"))
    {
        c.className = "CZyJobSPIEepromProgram";
    }
    else if (prefix(name, "FMVICS"))
    {
        c.className = "CZyJobFmVicsController";
    }
    else if (prefix(name, "DEVCTL"))
    {
        c.className = "CZyJobDeviceControl";
    }
    else if (prefix(name, "IPL"))
    {
        c.className = "CZyJobIplUpdate";
    }
    else if (prefix(name, "IOC") || prefix(name, "GATEWAY"))
    {
        if (action == "IDENTIFY")
        {
            c.className = "CZyJobIOCIdent";
        }
        else if (action == "ERASE")
        {
            c.className = "CZyJobIOCErase";
        }
        else if (action == "FLASH")
        {
            c.className = "CZyJobIOCProgram";
        }
        else if (action == "VERIFY")
        {
            c.className = "CZyJobIOCVerify";
        }
        else if (action == "ACTIVATE")
        {
            c.className = "CZyJobIOCActivateDeactivate";
        }
        else
        {
            scope.sendFormattedError("Unknown actionTag: %s for tag %s", action.c_str(), tag3.c_str());
        }
    }
    else if (prefix(name, "EXEC") || prefix(name, "START"))
    {
        c.className = "CZyJobStartApp";
    }
    else if (prefix(name, "NOP"))
    {
        c.className = "CZyJobNoOperation";
    }
    else if (prefix(name, "GPS"))
    {
        c.className = "CZyJobUbloxGps";
        c.args.device1 = "/dev/ser3";
        c.args.device2 = "/dev/ser3";
    }
    else if (prefix(name, "DLY") || prefix(name, "DELAY"))
    {
        c.className = "CZyDelayJob";
    }
    else if (prefix(name, "SCR"))
    {
        c.className = "CZyScriptJob";
    }
    else if (prefix(name, "ERA"))
    {
        c.className = "CZyJobErase";
    }
    else if (prefix(name, "DRIVE"))
    {
        c.className = "CZyJobDriveUpdate";
    }
    else
    {
        // The receive and flash rows announce the job they build.
        static struct
        {
            char const* prefix;
            char const* className;
        } const kAnnounced[] = {
            {"XM_RECEIVE", "CSiriusXMFileReceive"},     {"XM_FLASH", "CSiriusXMFlashFile"},
            {"SATURN_RECEIVE", "CZySaturnFileReceive"}, {"SATURN_FLASH", "CZySaturnFlashFile"},
            {"SATURNHD_FLASH", "CZySaturnHDFlashFile"}, {"SATURNDAB_FLASH", "CZySaturnDABFlashFile"},
            {"FMVICS", "CZyJobFmVicsController"},       {"DIAG", "CZyJobDiagnosisController"},
            {"PWC", "CZyJobOnOffController"},           {"SPIEEPROM", "CZyJobSPIEepromProgram"},
        };
        for (auto const& row : kAnnounced)
        {
            if (prefix(name, row.prefix))
            {
                scope.sendFormattedMessage("Want to create %s Job", row.className);
                c.className = row.className;
                return c;
            }
        }
        scope.sendFormattedError("[SWDL] %s is an unknown job tag", name.c_str());
    }
    return c;
}
} // namespace

CPSwdlDevCtrlConfig::CPSwdlDevCtrlConfig() : CGSwdlDevCtrlConfig(KEY_COUNT, SECURITY_HIGH, 0, 0), CGSwdlJobCreator()
{
    mPersistenceDir = "/Zypersistence/";
    mUpdateHistoryDir = "/upd_history/";
    mUpdateStatusDir = "/upd_status/";
    mSize = 0x800000;
    setPathCheckEnabled(true);
    setStartAppCheckDisabled(true);
    evaluateHost(sSlaveNodes, sSlaveNodeCount);
}

CPSwdlDevCtrlConfig::~CPSwdlDevCtrlConfig() {}

CGSwdlJobCreator* CPSwdlDevCtrlConfig::createTemporary()
{
    return new CPSwdlDevCtrlConfig();
}

void CPSwdlDevCtrlConfig::getFlashDriverConfigs(TZyVector<SFlashDriverConfig>& records)
{
    for (tZyUInt32 index : {1u, 2u})
    {
        SFlashDriverConfig record;
        record.index = index;
        record.startCommand = kFlashDriverStart;
        record.device = index == 1 ? "/dev/fs0" : "/dev/fs1";
        record.sectorSize = 0x10000;
        record.flashSize = 0x800000;
        records.push_back(record);
    }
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
        doAssert(__LINE__, __FILE__, "[SWDL] CreateDevCtrlModule without a device controller");
        return nullptr;
    }
    switch (moduleId)
    {
    case SWDL_JOB_CREATOR_BASE:
    {
        scope.sendMessage("SWDL_JOB_CREATOR_BASE");
        CZySWDLJobCreatorBase* const creator = new CZySWDLJobCreatorBase(controller, &createTemporary);
        CZySWDLDataObjectAddedEvent::addListener(*creator);
        return creator;
    }
    case SWDL_UPDATEHANDLER:
        scope.sendMessage("SWDL_UPDATEHANDLER");
        return new CZySWDLUpdateHandler(controller);
    default:
        scope.sendFormattedMessage("Unknown Module for CPSwdlDevCtrlConfig::CreateDevCtrlModule is %d",
                                   static_cast<int>(moduleId));
        return CGSwdlDevCtrlConfig::CreateDevCtrlModule(moduleId, controller);
    }
}

CZySWDLJobBase* CPSwdlDevCtrlConfig::createJob(CZyString const& name, IZySWDLBaseData* dataObject,
                                               CZySWDLDeviceController* controller)
{
    CZyTraceScope scope(sCreateJobDef);
    std::string const n(name.getBuffer(), name.getByteLength());
    std::string::size_type const underscore = n.rfind('_');
    std::string const action = underscore == std::string::npos ? std::string() : n.substr(underscore + 1, kMaxAction);
    std::string const tag3 = n.substr(0, 3);
    scope.sendFormattedMessage("[SWDL] Create job %s: tag=%s, action=%s", n.c_str(), tag3.c_str(), action.c_str());
    SChoice const choice = choose(n, tag3, action, dataObject, scope);
    CZySWDLJobBase* job = nullptr;
    if (choice.className != nullptr)
    {
        job = CZySWDLJobClassTable::create(choice.className, dataObject, controller, choice.args);
    }
    if (job == nullptr)
    {
        scope.sendFormattedError("[SWDL] Cannot creat job for %s!", n.c_str());
        job = CZySWDLJobClassTable::create("CZyJobError", dataObject, controller, SZySWDLJobArgs());
    }
    return job;
}
