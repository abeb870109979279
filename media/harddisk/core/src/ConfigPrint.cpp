#include <hddmgr_core/ConfigPrint.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <cstring>

namespace NHddMgrGeneral
{

using NHddMgrConfigurationData::CConfigData;
using NHddMgrConfigurationData::SPartitionParams;
using NHddMgrConfigurationData::SUtilParams;

namespace
{
const int kLevel = 6;
const size_t kMaxArguments = 98;

const char* enabled(bool on)
{
    return on ? "ENABLED" : "DISABLED";
}

int countUtils(const SUtilParams* utils)
{
    int n = 0;
    while (utils && utils[n].utilParams)
        ++n;
    return n;
}

void printUtils(const SUtilParams* utils, int priority, bool check)
{
    const int n = countUtils(utils);
    const int section = check ? 4 : 5;
    if (n == 0)
    {
        HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                         check ? "Section 4 : No partition check commands defined"
                               : "Section 5 : No partition format commands defined");
        return;
    }
    HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                     "Section %i : Please look at subsections %i.%i-%i.%i for the partition %s commands for each FS "
                     "type\nPartition %s process relative priority : '%i'",
                     section, section, 1, section, n, check ? "check" : "format", check ? "checking" : "formatting",
                     priority);
    for (int i = 0; i < n; ++i)
    {
        const SUtilParams& u = utils[i];
        const std::string args = joinUtilArguments(u.utilParams);
        HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                         "Section %i.%i\nFS type : '%s'\n%s command : '%s'\n%s command 'OK' status=%i, specific "
                         "error=%i\nArguments : '%s'",
                         section, i + 1, u.utilParams[0], check ? "Check" : "Format", u.utilParams[1],
                         check ? "Check" : "Format", u.okStatus, u.specificError, args.c_str());
    }
}
} // namespace

std::string joinUtilArguments(const char* const* utilParams)
{
    std::string out;
    if (!utilParams || !utilParams[0] || !utilParams[1])
        return out;
    for (const char* const* a = utilParams + 2; *a; ++a)
    {
        const size_t add = std::strlen(*a) + (out.empty() ? 0 : 1);
        if (out.size() + add > kMaxArguments)
            break;
        if (!out.empty())
            out += ' ';
        out += *a;
    }
    return out;
}

void printConfiguration(const CConfigData& c, bool dummyMode, bool parkHeadsOnExit)
{
    HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                     "HDDMgr configuration version %i.%i.%i. It consists of 6 sections\n(see below)", c.versionMajor,
                     c.versionMinor, c.versionPatch);
    HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                     "Section 1 : General info\nDummy mode :              '%s'\nTemperature monitoring :  '%s'\nHeight "
                     "monitoring :       '%s'\nHDD SMART monitoring :    '%s'\nEIDE driver mountpoint :  '%s'\nEIDE "
                     "driver mountpt wait timeout : '%i'\nPark heads on exit : '%s'",
                     enabled(dummyMode), enabled(c.tempMonitoring != 0), enabled(c.heightMonitoring != 0),
                     enabled(c.smartMonitoring != 0), c.eideMountPoint ? c.eideMountPoint : "", c.eideMountPointWaitS,
                     parkHeadsOnExit ? "TRUE" : "FALSE");
    HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                     "Section 2 : Margins info\nCritical temperature threshold, min/max [degrees] : '%i/%i'\nWarning "
                     "temperature threshold, min/max [degrees] : '%i/%i'\nTemperature polling interval [seconds] : "
                     "'%i'\nSlope1Temp : '%i'\nCritical height threshold, min/max [metres] : '%i/%i'\nWarning height "
                     "threshold, min/max [metres] : '%i/%i'\nSlope1Height : '%i'\nHeight update timeout [seconds] : "
                     "'%i'\nheightCritValReportInterval : '%i'\nSMART polling interval : '%i'\n",
                     c.minCritTemp, c.maxCritTemp, c.minWarnTemp, c.maxWarnTemp, c.tempPollIntervalS, c.slope1Temp,
                     c.minCritHeight, c.maxCritHeight, c.minWarnHeight, c.maxWarnHeight, c.slope1Height,
                     c.heightUpdateTimeoutS, c.heightCritValReportInterval, c.smartPollIntervalS);
    int parts = 0;
    while (c.partitionParams && c.partitionParams[parts].device)
        ++parts;
    if (parts == 0)
        HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR, "Section 3 : There are no configured partitions");
    else
    {
        HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                         "Section 3 : Partition info. Please look at subsections 3.%i-3.%i for the information on "
                         "each configured partition\n",
                         1, parts);
        for (int i = 0; i < parts; ++i)
        {
            const SPartitionParams& p = c.partitionParams[i];
            HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                             "Section 3.%i :\nDevice : '%s'\nMountpoint : '%s'\nPartition type : '%s'\nExtended mount "
                             "parameters : '%s'\nMount flags : '%#X'\nMount-specific error : '%i'\nAutomatism flags : "
                             "'%#X'",
                             i + 1, p.device, p.mountPoint ? p.mountPoint : "", p.partitionType ? p.partitionType : "",
                             p.extParams ? p.extParams : "none", p.mountFlags, p.mountSpecificError, p.automatismFlags);
        }
    }
    printUtils(c.checkUtils, c.checkRelPriority, true);
    printUtils(c.formatUtils, c.formatRelPriority, false);
    HMCommon::logMsg(kLevel, HMCommon::LOG_ERROR,
                     "Section 6 :\nRolenames of SI implemented by HddMgr :\n HDDMgr SI:                <%s>\n "
                     "HDDMgrDebug SI :          <%s>\n HDDMgrDiag SI :           <%s>\n DSYSOnOff SI :            "
                     "<%s>\n DSYSVersionInfoClient SI :<%s>\n DSYSErrorMemoryAppClient SI : <%s>\nRolenames of SI used "
                     "by HddMgr :\n DSYSErrorMemoryAppClient SI : <%s>",
                     c.hddMgrRole, c.hddMgrDebugRole, c.hddMgrDiagRole, c.onOffRole, c.versionInfoClientRole,
                     c.errorMemoryAppClientRole, c.usedErrorMemoryRole);
}

} // namespace NHddMgrGeneral
