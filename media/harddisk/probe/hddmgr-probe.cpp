// hddmgr-probe: a client of the hard-disk manager's DSYSHDDMgr,
// DSYSHDDMgrDiag, DSYSHDDMgrDebug, DSYSHDDSafeModeAdmin and DSYSOnOff interfaces on
// the class library. It
// runs a request script from stdin, one command a line, and prints every
// response and attribute update as one line.
#include <interfaces/DSYSHDDMgrDSIProxy.hpp>
#include <interfaces/DSYSHDDMgrDebugDSIProxy.hpp>
#include <interfaces/DSYSHDDMgrDiagDSIProxy.hpp>
#include <interfaces/DSYSHDDSafeModeAdminDSIProxy.hpp>
#include <interfaces/DSYSOnOffDSIProxy.hpp>

#include <svclink/DSIConnection.hpp>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace
{

// Printed to stdout for help and to stderr after a bad option. The commands are parsed in
// command() and routed in linkOf(), so a new or changed command has to be entered here as well.
const char kUsage[] = "usage: hddmgr-probe [--role NAME] [--wait SECONDS] [watch]\n"
                      "Connects to NAME.DSYSHDDMgr, NAME.DSYSHDDMgrDiag, NAME.DSYSHDDMgrDebug,\n"
                      "NAME.DSYSHDDSafeModeAdmin and NAME.DSYSOnOff\n"
                      "(NAME \"HDDMgr\" by default) and runs the script on stdin; each response and\n"
                      "attribute update is printed as one line. watch: registers for the attributes\n"
                      "of DSYSHDDMgr and DSYSOnOff at once and prints each update as \"NAME VALUE\"\n"
                      "(\"NAME invalid\" for a value that is not valid), until \"quit\" or a signal.\n"
                      "A command waits until its interface is connected, at most SECONDS (10 by\n"
                      "default); then it is answered \"error not connected: COMMAND\".\n"
                      "Script commands:\n"
                      "  notify                         register for every attribute of the interfaces\n"
                      "  remount PATH MODE DEVICE       requestRemountPartition (DEVICE 0 or 1)\n"
                      "  check PATH DEVICE              requestCheckPartition\n"
                      "  format PATH DEVICE             requestFormatPartition\n"
                      "  drivestate N                   requestSetDriveState\n"
                      "  fsinfo [PATH]                  requestGetPartitionFSInfo (no PATH: all)\n"
                      "  height N                       requestSetHeight\n"
                      "  writeaccess PATH DEVICE REQUESTOR SECONDS   requestWriteAccess\n"
                      "  diag.vendor | diag.parameter ID | diag.returnstatus | diag.selftest N\n"
                      "  diag.values | diag.thresholds | diag.log SECTOR | diag.diagstatus\n"
                      "  diag.offline | diag.offlinestatus | diag.offlinetime\n"
                      "  diag.selfteststatus | diag.pollingtime\n"
                      "  debug.mode N | debug.height N | debug.temperature N | debug.drivestate N\n"
                      "  debug.printconfig | debug.printstate | debug.verbosity N\n"
                      "  debug.smart [ID:KIND:VALUE ...] | debug.mountstate 0|1\n"
                      "  safemode N                     requestControlHddSafeMode (1 on, 2 off)\n"
                      "  onoff STATE                    DSYSOnOff requestTriggerNewState (a state name)\n"
                      "  quit\n"
                      "Output lines: \"connected INTERFACE\", \"sent COMMAND\", \"<response name> 0x<id> ...\",\n"
                      "\"<attribute> <state> <value>\", \"invalid 0x<id>\", \"error ...\".\n";

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format; GCC does not accept it in this place on a definition.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    // stdout is block-buffered when it goes to a pipe, so without the flush a program reading
    // there would see the lines late.
    std::fflush(stdout);
}

// watch: attribute lines without their state, "NAME invalid" for a value
// that is not valid.
bool sWatch = false;

void attr(const char* name, int state, const char* format, ...) __attribute__((format(printf, 3, 4)));
void attr(const char* name, int state, const char* format, ...)
{
    // Longer values are cut to 2047 characters; vsnprintf still terminates them.
    char value[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(value, sizeof value, format, args);
    va_end(args);
    // A valid temperature of 25 prints as "Temperature 25" in watch mode; otherwise the state
    // number stands between name and value, and the value is printed whatever the state is.
    if (!sWatch)
        say("%s %d %s", name, state, value);
    else if (state == DSI::DATA_STATE_VALID)
        say("%s %s", name, value);
    else
        say("%s invalid", name);
}

// Gives the size in decimal, then up to four leading bytes in hex: 512 bytes starting with 01 02
// 03 04 become "512 01020304", an empty vector just "0". The raw value of a SMART parameter is
// printed through it too.
std::string sector(const TZyVector<tZyUInt8>& s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u", unsigned(s.size()));
    std::string out = buf;
    // The first bytes show which sector it is.
    for (std::size_t i = 0; i < s.size() && i < 4; ++i)
    {
        std::snprintf(buf, sizeof buf, "%s%02x", i == 0 ? " " : "", s[i]);
        out += buf;
    }
    return out;
}

// The connection state of each interface: a script command waits for the
// one it goes to, so that no request is sent before its proxy connected.
enum ELink
{
    // The values index sLinkUp and LINK_COUNT is its size, so a new link goes before LINK_COUNT
    // and needs its branch in linkOf.
    LINK_MAIN,
    LINK_DIAG,
    LINK_DEBUG,
    LINK_SAFEMODE,
    LINK_ONOFF,
    LINK_COUNT,
};
// Guards sLinkUp, which the proxies' connection callbacks write while the script thread waits for
// a change.
std::mutex sLinkMutex;
std::condition_variable sLinkChanged;
bool sLinkUp[LINK_COUNT] = {};
// main sets it before the connection starts, so before the script thread exists, and it is read
// without a lock.
int sWaitSeconds = 10;

void setLink(ELink link, bool up, const char* name)
{
    // The line is printed before the flag is set, so "connected" comes out ahead of the output of
    // a command that was waiting for this link.
    say("%s %s", up ? "connected" : "disconnected", name);
    std::lock_guard<std::mutex> g(sLinkMutex);
    sLinkUp[link] = up;
    sLinkChanged.notify_all();
}

bool linkUp(ELink link)
{
    std::lock_guard<std::mutex> g(sLinkMutex);
    return sLinkUp[link];
}

bool waitLink(ELink link)
{
    std::unique_lock<std::mutex> l(sLinkMutex);
    // The predicate is tested before the first wait, so a link that is up returns at once, and
    // zero seconds amounts to a plain check. When the time runs out, the result is the flag's
    // value at that moment.
    return sLinkChanged.wait_for(l, std::chrono::seconds(sWaitSeconds), [link] { return sLinkUp[link]; });
}

ELink linkOf(const std::string& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // With position 0 rfind can match only at the start, so this is a prefix test: "diag.log 3"
    // goes to LINK_DIAG.
    if (verb.rfind("diag.", 0) == 0)
        return LINK_DIAG;
    if (verb.rfind("debug.", 0) == 0)
        return LINK_DEBUG;
    if (verb == "safemode")
        return LINK_SAFEMODE;
    if (verb == "onoff")
        return LINK_ONOFF;
    // Also the answer for "notify" and for unknown verbs, so a mistyped verb is reported as a bad
    // command only once DSYSHDDMgr is connected.
    return LINK_MAIN;
}

// Turns a closure into the kind of function object the connection takes for its own thread. The
// closure runs later than the code that made it, so it must not refer to locals that are gone by
// then.
class CJob : public CDSIGenericFunction
{
public:
    explicit CJob(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};

// Attribute values go through attr, which knows the watch format; responses go through answered
// and look the same in both modes.
class CMainProxy : public CDSYSHDDMgrDSIProxy
{
public:
    explicit CMainProxy(const char* role) : CDSYSHDDMgrDSIProxy(role) {}
    void componentConnected() override
    {
        // Registering in this callback repeats it whenever the proxy connects again. The loop
        // needs the update ids from Temperature to PartitionTableState to be consecutive.
        if (sWatch)
            for (unsigned id = DSYSHDDMgr::UPD_ID_Temperature; id <= DSYSHDDMgr::UPD_ID_PartitionTableState; ++id)
                setNotification(id);
        setLink(LINK_MAIN, true, "DSYSHDDMgr");
    }
    void componentDisconnected() override { setLink(LINK_MAIN, false, "DSYSHDDMgr"); }
    void onTemperatureUpdate(tZyInt32 v, DSI::DataStateType s) override { attr("Temperature", s, "%d", v); }
    void onHeightUpdate(tZyInt32 v, DSI::DataStateType s) override { attr("Height", s, "%d", v); }
    void onDriveStateUpdate(tZyUInt32 v, DSI::DataStateType s) override { attr("DriveState", s, "%u", v); }
    void onStateOverviewUpdate(DSYSHDDMgr::StateOverviewValue const& v, DSI::DataStateType s) override
    {
        attr("StateOverview", s, "%u %u %u %u", v.first, v.second, v.third, v.fourth);
    }
    void onPartitionsUpdate(DSYSHDDMgr::PartitionInfoList const& v, DSI::DataStateType s) override
    {
        // The line has the count first, then for each partition a blank and ten fields joined by
        // commas. One partition's text is cut at 511 characters, and attr limits the joined text
        // again.
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            char buf[512];
            std::snprintf(buf, sizeof buf, " %s,%s,%u,%u,%u,%u,%u,%u,%u,%u", v[i].device.getBuffer(),
                          v[i].mountPoint.getBuffer(), v[i].availability, v[i].mountState, v[i].checkState,
                          v[i].formatState, v[i].mountError, v[i].checkExitStatus, v[i].formatExitStatus,
                          v[i].updateReason);
            out += buf;
        }
        attr("Partitions", s, "%u%s", unsigned(v.size()), out.c_str());
    }
    void onDummyModeUpdate(tZyInt32 v, DSI::DataStateType s) override { attr("DummyMode", s, "%d", v); }
    void onPartitionTableStateUpdate(DSYSHDDMgr::PTableState v, DSI::DataStateType s) override
    {
        attr("PartitionTableState", s, "%u", unsigned(v));
    }
    void responseGetPartitionFSInfo(DSYSHDDMgr::PartitionFSInfoList const& l, tZyUInt32 result) override
    {
        // An entry for "/m" of type qnx6 with 4096-byte blocks, 1000 in total and 10 free, prints
        // as " /m,qnx6,1,4096,1000,10". The block counts are 64 bits wide, and PRIu64 supplies the
        // printf letters that fit on each platform.
        std::string out;
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            char buf[512];
            std::snprintf(buf, sizeof buf, " %s,%s,%d,%u,%" PRIu64 ",%" PRIu64, l[i].mountPoint.getBuffer(),
                          l[i].partitionType.getBuffer(), l[i].valid, l[i].blockSize, l[i].totalBlocks,
                          l[i].freeBlocks);
            out += buf;
        }
        // The id is fixed text, not a value from the callback. The interfaces number their
        // responses separately, so 0x80000000 also appears in lines of the other proxies and the
        // name has to tell them apart.
        answered("responseGetPartitionFSInfo 0x80000000 %u %u%s", result, unsigned(l.size()), out.c_str());
    }
    void responseRemountPartition(tZyUInt32 r, tZyUInt32 e) override
    {
        answered("responseRemountPartition 0x80000001 %u %u", r, e);
    }
    void responseCheckPartition(tZyUInt32 r, tZyUInt32 e) override
    {
        answered("responseCheckPartition 0x80000002 %u %u", r, e);
    }
    void responseFormatPartition(tZyUInt32 r, tZyUInt32 e) override
    {
        answered("responseFormatPartition 0x80000003 %u %u", r, e);
    }
    void responseSetDriveState(tZyUInt32 r) override { answered("responseSetDriveState 0x80000004 %u", r); }
    void responseSetHeight(tZyUInt32 r) override { answered("responseSetHeight 0x80000005 %u", r); }
    void responseWriteAccess(tZyUInt32 r, tZyUInt32 e) override
    {
        answered("responseWriteAccess 0x80000006 %u %u", r, e);
    }
    void responseInvalid(tZyUInt32 id) override { answered("invalid 0x%x", id); }

    // Static and public, so that the other proxies can print through it by way of ANSWER without a
    // CMainProxy object.
    static void answered(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

void CMainProxy::answered(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

#define ANSWER CMainProxy::answered

// The callbacks receive the result last, but each line prints it first after the id, so a script
// finds it in the same place. A return status of 2 with result 0 ends in "0x80000002 0 2".
class CDiagProxy : public CDSYSHDDMgrDiagDSIProxy
{
public:
    explicit CDiagProxy(const char* role) : CDSYSHDDMgrDiagDSIProxy(role) {}
    void componentConnected() override { setLink(LINK_DIAG, true, "DSYSHDDMgrDiag"); }
    void componentDisconnected() override { setLink(LINK_DIAG, false, "DSYSHDDMgrDiag"); }
    void responseGetVendorInformation(DSYSHDDMgrDiag::VendorInformation const& v, tZyUInt32 r) override
    {
        // The quotes keep an empty string, or one with blanks, recognizable as one field.
        ANSWER("responseGetVendorInformation 0x80000000 %u '%s' '%s' '%s' %" PRIu64, r, v.model.getBuffer(),
               v.serialNumber.getBuffer(), v.firmwareRevision.getBuffer(), v.capacity);
    }
    void responseGetSMARTParameter(DSYSHDDMgrDiag::SMARTParameter const& p, tZyUInt32 r) override
    {
        // The raw bytes appear in short form: six bytes 1 to 6 print as "6 01020304".
        ANSWER("responseGetSMARTParameter 0x80000001 %u %u %u %u %u %u %s", r, p.attributeId, p.flags, p.currentValue,
               p.worstValue, p.threshold, sector(p.rawValue).c_str());
    }
    void responseGetSMARTReturnStatus(tZyUInt32 s, tZyUInt32 r) override
    {
        ANSWER("responseGetSMARTReturnStatus 0x80000002 %u %u", r, s);
    }
    void responseExecuteSMARTSelfTest(tZyUInt32 r) override { ANSWER("responseExecuteSMARTSelfTest 0x80000003 %u", r); }
    void responseReadSMARTAttributeValues(DSYSHDDMgrDiag::Sector const& s, tZyUInt32 r) override
    {
        ANSWER("responseReadSMARTAttributeValues 0x80000004 %u %s", r, sector(s).c_str());
    }
    void responseReadSMARTAttributeThresholds(DSYSHDDMgrDiag::Sector const& s, tZyUInt32 r) override
    {
        ANSWER("responseReadSMARTAttributeThresholds 0x80000005 %u %s", r, sector(s).c_str());
    }
    void responseReadSMARTLogSector(DSYSHDDMgrDiag::Sector const& s, tZyUInt32 r) override
    {
        ANSWER("responseReadSMARTLogSector 0x80000006 %u %s", r, sector(s).c_str());
    }
    void responseReadDriveDiagnosticStatus(tZyUInt32 s, tZyUInt32 r) override
    {
        ANSWER("responseReadDriveDiagnosticStatus 0x80000007 %u %u", r, s);
    }
    void responseExecuteOfflineDataCollection(tZyUInt32 r) override
    {
        ANSWER("responseExecuteOfflineDataCollection 0x80000008 %u", r);
    }
    void responseGetOfflineDataCollectionStatus(tZyUInt32 s, tZyUInt32 r) override
    {
        ANSWER("responseGetOfflineDataCollectionStatus 0x80000009 %u %u", r, s);
    }
    void responseGetOfflineDataCollectionTime(tZyUInt32 t, tZyUInt32 r) override
    {
        ANSWER("responseGetOfflineDataCollectionTime 0x8000000a %u %u", r, t);
    }
    void responseGetSMARTSelfTestExecutionStatus(tZyUInt8 p, tZyUInt32 s, tZyUInt32 r) override
    {
        ANSWER("responseGetSMARTSelfTestExecutionStatus 0x8000000b %u %u %u", r, p, s);
    }
    void responseGetSMARTSelfTestPollingTime(tZyUInt8 a, tZyUInt8 b, tZyUInt32 r) override
    {
        ANSWER("responseGetSMARTSelfTestPollingTime 0x8000000c %u %u %u", r, a, b);
    }
    void responseInvalid(tZyUInt32 id) override { ANSWER("invalid 0x%x", id); }
};

// The requests for printing, verbosity, SMART simulation and mount state have no response method
// of their own here; a script gets a "sent" line for them but no result.
class CDebugProxy : public CDSYSHDDMgrDebugDSIProxy
{
public:
    explicit CDebugProxy(const char* role) : CDSYSHDDMgrDebugDSIProxy(role) {}
    void componentConnected() override { setLink(LINK_DEBUG, true, "DSYSHDDMgrDebug"); }
    void componentDisconnected() override { setLink(LINK_DEBUG, false, "DSYSHDDMgrDebug"); }
    void onDebugModeUpdate(tZyUInt32 v, DSI::DataStateType s) override { attr("DebugMode", s, "%u", v); }
    void responseSetDebugMode(tZyUInt32 r) override { ANSWER("responseSetDebugMode 0x80000000 %u", r); }
    // Printed with "Debug" in the name, because the main interface has a response with the same
    // method name; the drive state response below does likewise.
    void responseSetHeight(tZyUInt32 r) override { ANSWER("responseDebugSetHeight 0x80000001 %u", r); }
    void responseSetTemperature(tZyUInt32 r) override { ANSWER("responseSetTemperature 0x80000002 %u", r); }
    void responseSetDriveState(tZyUInt32 r) override { ANSWER("responseDebugSetDriveState 0x80000003 %u", r); }
    void responseInvalid(tZyUInt32 id) override { ANSWER("invalid 0x%x", id); }
};

class CSafeModeProxy : public CDSYSHDDSafeModeAdminDSIProxy
{
public:
    explicit CSafeModeProxy(const char* role) : CDSYSHDDSafeModeAdminDSIProxy(role) {}
    // Makes no registration in watch mode; the two attributes below are registered by the "notify"
    // command.
    void componentConnected() override { setLink(LINK_SAFEMODE, true, "DSYSHDDSafeModeAdmin"); }
    void componentDisconnected() override { setLink(LINK_SAFEMODE, false, "DSYSHDDSafeModeAdmin"); }
    void onPlannedHddSafeModeUpdate(tZyUInt32 v, DSI::DataStateType s) override
    {
        attr("PlannedHddSafeMode", s, "%u", v);
    }
    void onCurrentHddSafeModeUpdate(tZyUInt32 v, DSI::DataStateType s) override
    {
        attr("CurrentHddSafeMode", s, "%u", v);
    }
    void responseControlHddSafeMode(tZyUInt32 r) override { ANSWER("responseControlHddSafeMode 0x80000000 %u", r); }
};

// This pointer and the proxy pointers below refer to locals of main. They are set before the
// connection starts and used by the script thread and by the commands it hands over.
CDSIConnection* sConnection = nullptr;
CSafeModeProxy* sSafeMode = nullptr;

class COnOffProxy : public CDSYSOnOffDSIProxy
{
public:
    explicit COnOffProxy(const char* role) : CDSYSOnOffDSIProxy(role) {}
    void componentConnected() override
    {
        if (sWatch)
            setNotification(DSYSOnOff::UPD_ID_currentOperatingState);
        setLink(LINK_ONOFF, true, "DSYSOnOff");
    }
    void componentDisconnected() override { setLink(LINK_ONOFF, false, "DSYSOnOff"); }
    void onCurrentOperatingStateUpdate(CZyString const& v, DSI::DataStateType s) override
    {
        // A null pointer must not reach %s, so a string without a buffer prints as empty text.
        attr("currentOperatingState", s, "%s", v.getBuffer() ? v.getBuffer() : "");
    }
    void responseTriggerNewState(bool ok) override { ANSWER("responseTriggerNewState 0x80000000 %d", ok ? 1 : 0); }
    void responseInvalid(tZyUInt32 id) override { ANSWER("invalid 0x%x", id); }
};
COnOffProxy* sOnOff = nullptr;
CMainProxy* sMain = nullptr;
CDiagProxy* sDiag = nullptr;
CDebugProxy* sDebug = nullptr;

bool parseDebugList(std::istringstream& in, DSYSHDDMgrDebug::SmartAttributeSimulationList& list)
{
    // Items are ID:KIND:VALUE in decimal: "194:1:55" gives id 0xc2, kind 1 and value 55. Having no
    // item is valid, so "debug.smart" alone sends an empty list.
    std::string item;
    while (in >> item)
    {
        unsigned id = 0, kind = 0;
        unsigned long long value = 0;
        // An id above 255 is refused because the cast to tZyUInt8 would wrap it: 256 would turn
        // into 0. After a bad item the caller drops the whole list, including the items read
        // before it.
        if (std::sscanf(item.c_str(), "%u:%u:%llu", &id, &kind, &value) != 3 || id > 255)
            return false;
        list.push_back(DSYSHDDMgrDebug::SmartAttributeSimulation(tZyUInt8(id), kind, value));
    }
    return true;
}

// One script line, on the connection's thread; false for a bad line.
bool command(const std::string& line)
{
    // A branch compares the verb first and reads the arguments in the same condition, so only the
    // matching branch consumes input. A missing or malformed argument makes that condition false,
    // no later verb matches, and the last else rejects the line: "height abc" ends there with
    // nothing sent.
    std::istringstream in(line);
    std::string verb, path;
    in >> verb;
    long long n = 0;
    int device = 0;
    // Reads a signed value, so negative heights and temperatures work; each call then casts it to
    // the type of its own parameter.
    const auto number = [&](long long& v) { return bool(in >> v); };
    if (verb == "notify")
    {
        for (unsigned id = DSYSHDDMgr::UPD_ID_Temperature; id <= DSYSHDDMgr::UPD_ID_PartitionTableState; ++id)
            sMain->setNotification(id);
        sDebug->setNotification(DSYSHDDMgrDebug::UPD_ID_DebugMode);
        sSafeMode->setNotification(DSYSHDDSafeModeAdmin::UPD_ID_PlannedHddSafeMode);
        sSafeMode->setNotification(DSYSHDDSafeModeAdmin::UPD_ID_CurrentHddSafeMode);
        sOnOff->setNotification(DSYSOnOff::UPD_ID_currentOperatingState);
    }
    else if (verb == "onoff" && in >> path)
        sOnOff->requestTriggerNewState(CZyString(path.c_str()));
    else if (verb == "safemode" && number(n))
        sSafeMode->requestControlHddSafeMode(tZyUInt32(n));
    else if (verb == "remount" && in >> path && number(n) && in >> device)
        sMain->requestRemountPartition(path.c_str(), DSYSHDDMgr::MountState(n), device != 0);
    else if (verb == "check" && in >> path >> device)
        sMain->requestCheckPartition(path.c_str(), device != 0);
    else if (verb == "format" && in >> path >> device)
        sMain->requestFormatPartition(path.c_str(), device != 0);
    else if (verb == "drivestate" && number(n))
        sMain->requestSetDriveState(tZyUInt32(n));
    else if (verb == "fsinfo")
    {
        in >> path;
        // Without an argument the extraction fails and path stays empty, which asks for all
        // partitions.
        sMain->requestGetPartitionFSInfo(path.c_str());
    }
    else if (verb == "height" && number(n))
        sMain->requestSetHeight(tZyInt32(n));
    else if (verb == "writeaccess")
    {
        std::string requestor;
        long long seconds = 0;
        // The four arguments are read together, so nothing is sent when one is missing. The
        // requestor is a single word, since the extraction stops at a blank.
        if (!(in >> path >> device >> requestor >> seconds))
            return false;
        sMain->requestWriteAccess(path.c_str(), device != 0, requestor.c_str(), tZyUInt32(seconds));
    }
    else if (verb == "diag.vendor")
        sDiag->requestGetVendorInformation();
    else if (verb == "diag.parameter" && number(n))
        sDiag->requestGetSMARTParameter(tZyUInt8(n));
    else if (verb == "diag.returnstatus")
        sDiag->requestGetSMARTReturnStatus();
    else if (verb == "diag.selftest" && number(n))
        sDiag->requestExecuteSMARTSelfTest(tZyUInt32(n));
    else if (verb == "diag.values")
        sDiag->requestReadSMARTAttributeValues();
    else if (verb == "diag.thresholds")
        sDiag->requestReadSMARTAttributeThresholds();
    else if (verb == "diag.log" && number(n))
        sDiag->requestReadSMARTLogSector(tZyUInt32(n));
    else if (verb == "diag.diagstatus")
        sDiag->requestReadDriveDiagnosticStatus();
    else if (verb == "diag.offline")
        sDiag->requestExecuteOfflineDataCollection();
    else if (verb == "diag.offlinestatus")
        sDiag->requestGetOfflineDataCollectionStatus();
    else if (verb == "diag.offlinetime")
        sDiag->requestGetOfflineDataCollectionTime();
    else if (verb == "diag.selfteststatus")
        sDiag->requestGetSMARTSelfTestExecutionStatus();
    else if (verb == "diag.pollingtime")
        sDiag->requestGetSMARTSelfTestPollingTime();
    else if (verb == "debug.mode" && number(n))
        sDebug->requestSetDebugMode(tZyUInt32(n));
    else if (verb == "debug.height" && number(n))
        sDebug->requestSetHeight(tZyInt32(n));
    else if (verb == "debug.temperature" && number(n))
        sDebug->requestSetTemperature(tZyInt32(n));
    else if (verb == "debug.drivestate" && number(n))
        sDebug->requestSetDriveState(tZyUInt32(n));
    else if (verb == "debug.printconfig")
        sDebug->requestPrintConfiguration();
    else if (verb == "debug.printstate")
        sDebug->requestPrintInternalState();
    else if (verb == "debug.verbosity" && number(n))
        sDebug->requestSetVerbosity(tZyUInt32(n));
    else if (verb == "debug.smart")
    {
        DSYSHDDMgrDebug::SmartAttributeSimulationList list;
        if (!parseDebugList(in, list))
            return false;
        sDebug->requestSimulateSmartAttributes(list);
    }
    else if (verb == "debug.mountstate" && number(n))
        sDebug->requestSimulateCfgPartitionsMountState(n != 0);
    else
        return false;
    // Reached only after a request or registration was issued; rejected lines have returned false
    // and are reported by the job in readScript. The line shows the verb without its arguments.
    say("sent %s", verb.c_str());
    return true;
}

void readScript()
{
    std::string line;
    // Tells the two ends of a script apart: "quit" stops the connection in either mode, while the
    // end of the input stops it only outside watch mode.
    bool quit = false;
    while (std::getline(std::cin, line))
    {
        if ((quit = line == "quit"))
            break;
        if (line.empty() || line[0] == '#')
            continue;
        const ELink link = linkOf(line);
        // Blocks the script thread alone. The connection's thread stays free to deliver the
        // callback that ends the wait; waiting inside the job would hold that thread up.
        if (!waitLink(link))
        {
            say("error not connected: %s", line.c_str());
            continue;
        }
        // The requests are issued on the connection's thread, so the line is handed over as a job.
        // It captures line and link by value, because the loop reuses line for the next command
        // while the job may still be pending.
        sConnection->enqueueGenericFunction(new CJob(
            [line, link]
            {
                // It may have gone again since.
                if (!linkUp(link))
                    say("error not connected: %s", line.c_str());
                else if (!command(line))
                    say("error bad command: %s", line.c_str());
            }));
    }
    // Watching goes on without a script, until "quit" or a signal.
    if (quit || !sWatch)
        sConnection->stop(0);
}

void started()
{
    // Set by the first call, so a further call prints "ready" again but does not create a second
    // reader of stdin. The thread is detached because it can still sit in getline when the
    // connection has ended, and joining it would block the exit.
    static bool reading = false;
    if (!reading)
        std::thread(readScript).detach();
    reading = true;
    say("ready");
}

} // namespace

int main(int argc, char** argv)
{
    const char* role = "HDDMgr";
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // With --role or --wait as the last argument the i + 1 test fails, and the argument ends
        // up in the bad option branch.
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            role = argv[++i];
        else if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            // Refuses text without digits, trailing characters such as "10s", and values outside 0
            // to 3600. An overflowing number is caught as well, since strtol then returns the
            // limit of long.
            if (end == argv[i] || *end != '\0' || v < 0 || v > 3600)
            {
                std::fprintf(stderr, "hddmgr-probe: bad --wait %s\n%s", argv[i], kUsage);
                return 2;
            }
            sWaitSeconds = int(v);
        }
        else if (std::strcmp(argv[i], "watch") == 0)
            sWatch = true;
        else
        {
            std::fprintf(stderr, "hddmgr-probe: bad option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    CDSIConnection connection;
    sConnection = &connection;
    CMainProxy main(role);
    CDiagProxy diag(role);
    CDebugProxy debug(role);
    CSafeModeProxy safeMode(role);
    // The pointers must be in place before connection.start, as a script command may use them as
    // soon as the reader thread runs.
    sSafeMode = &safeMode;
    COnOffProxy onOff(role);
    sOnOff = &onOff;
    sMain = &main;
    sDiag = &diag;
    sDebug = &debug;
    connection.add(main);
    connection.add(diag);
    connection.add(debug);
    connection.add(safeMode);
    connection.add(onOff);
    // Passes started as the callback that launches the script reader. The value returned after the
    // connection has stopped becomes the exit code.
    const int code = connection.start(started);
    // The proxies are taken off while they and the connection still exist; on return they are
    // destroyed before the connection, which was declared first.
    connection.remove(main);
    connection.remove(diag);
    connection.remove(debug);
    connection.remove(safeMode);
    connection.remove(onOff);
    say("exit %d", code);
    return code;
}
