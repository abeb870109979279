// The on/off and power controller's update job: the boot loader's three
// instructions come from the vendor data.
#include <swdlperiph/VendorData.hpp>
#include <swdlperiph/ZyJobOnOffController.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

#include <corekit/ZyOperatingSystem.hpp>

namespace
{
#define ONOFF_SCOPE SWDLPERIPH_SCOPE("CZyJobOnOffController")
CZyTraceScopeDef const sCtor(ONOFF_SCOPE, "ctor");
CZyTraceScopeDef const sEnter(ONOFF_SCOPE, "enterBbootloader");
CZyTraceScopeDef const sApplication(ONOFF_SCOPE, "reset2ApplicationMode");
CZyTraceScopeDef const sFinalize(ONOFF_SCOPE, "finalize");

// The boot loader restarts within this many polls of 50 ms after the key.
constexpr unsigned kKeyPolls = 100;

tZyUInt8 const* instruction(SwdlVendorData::EOnOffInstruction which)
{
    return SwdlVendorData::onOffInstruction(which).data;
}
} // namespace

CZyJobOnOffController::CZyJobOnOffController(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CGSwdlAtmegaUpdate("/dev/spi31", "/dev/null", 0, dataObject, handle, false)
{
    CZyTraceScope(sCtor).sendFormattedMessage("[SWDL] OnOff-/Powercontroller: size=%Xh at %s (ctor)",
                                              getDataObject()->getByteSize(), "/dev/spi31");
}

CZyJobOnOffController::~CZyJobOnOffController() {}

tZyUInt32 CZyJobOnOffController::enterBbootloader()
{
    CZyTraceScope const scope(sEnter);
    tZyUInt8 const* const sw = instruction(SwdlVendorData::EOnOffInstruction::switchToBootLoader);
    scope.sendMessage("[SWDL] OnOff-/Powercontroller: enter ATMEGA bootloader");
    scope.sendFormattedWarning("[SWDL] OnOff-/Powercontroller: switching to bootloader using %02Xh %02Xh %02Xh %02Xh",
                               sw[0], sw[1], sw[2], sw[3]);
    tZyUInt8 answer = 0;
    if (flshat48Command(sw, &answer, false) != 4)
    {
        scope.sendWarning("[SWDL] OnOff-/Powercontroller: could not switch to bootloader! Continuing - may be we're "
                          "already in bolo mode...");
    }
    ZyOperatingSystem::sleepMs(22);
    tZyUInt8 const enable[4] = {0xAC, 0x53, 0x00, 0x00};
    tZyUInt8 echo = 0;
    flshat48Command(enable, &echo, false);
    if (echo == 0x53)
    {
        return 0;
    }
    scope.sendError("[SWDL] OnOff-/Powercontroller: Not in bolo mode! No ZYAS bootloader or ZYAS BIOS programmed. "
                    "SWDL cannot do anything at all!");
    return RESULT_COMMUNICATION;
}

tZyUInt32 CZyJobOnOffController::finalize(tZyUInt32 result)
{
    CZyTraceScope const scope(sFinalize);
    if (result != 0)
    {
        scope.sendError(
            "[SWDL] CZyJobOnOffController: detected error prior finalizing, so don't write application key!");
        return result;
    }
    tZyUInt8 answer = 0;
    if (flshat48Command(instruction(SwdlVendorData::EOnOffInstruction::writeApplicationKey), &answer, false) != 4)
    {
        scope.sendError("[SWDL] CZyJobOnOffController: error writing application key");
        return RESULT_COMMUNICATION;
    }
    scope.sendWarning("[SWDL] CZyJobOnOffController: 'write appl key' successful. Resetting AtMega now...");
    return waitReady(kKeyPolls, 50, "[SWDL] AtMega: error from busy check during 'write appl key'");
}

tZyUInt32 CZyJobOnOffController::reset2ApplicationMode()
{
    tZyUInt8 answer = 0;
    if (flshat48Command(instruction(SwdlVendorData::EOnOffInstruction::resetToApplication), &answer, false) != 4)
    {
        CZyTraceScope(sApplication).sendError("[SWDL] OnOff-/Powercontroller: error resetting chip...");
        return RESULT_COMMUNICATION;
    }
    return 0;
}
