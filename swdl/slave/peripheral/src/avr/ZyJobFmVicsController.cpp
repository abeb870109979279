// The FM-VICS controller's update job.
#include <swdlperiph/ZyJobFmVicsController.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

namespace
{
#define FMVICS_SCOPE SWDLPERIPH_SCOPE("CZyJobFmVicsController")
CZyTraceScopeDef const sCtor(FMVICS_SCOPE, "ctor");
CZyTraceScopeDef const sDtor(FMVICS_SCOPE, "dtor");
CZyTraceScopeDef const sEnter(FMVICS_SCOPE, "enterBbootloader");
CZyTraceScopeDef const sApplication(FMVICS_SCOPE, "reset2ApplicationMode");
CZyTraceScopeDef const sFinalize(FMVICS_SCOPE, "finalize");
char const* const kPrefix = "[SWDL] FmVics:";
} // namespace

CZyJobFmVicsController::CZyJobFmVicsController(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CGSwdlAtmegaUpdate("/dev/spi20", "/dev/sysregs/DT_IBOC_RESET", 0, dataObject, handle, false)
{
    CZyTraceScope(sCtor).sendFormattedMessage("[SWDL] FmVics: size=%Xh at %s, reset=%s (ctor)",
                                              getDataObject()->getByteSize(), "/dev/spi20", mResetPath.getBuffer());
}

CZyJobFmVicsController::~CZyJobFmVicsController()
{
    CZyTraceScope(sDtor).sendMessage("[SWDL] FmVics: dtor");
    // Ended before programming finished: let the controller run again.
    if (mResetDevice.isOpened())
    {
        writeReset(0, kPrefix);
        mResetDevice.close();
    }
}

tZyUInt32 CZyJobFmVicsController::enterBbootloader()
{
    CZyTraceScope(sEnter).sendMessage("[SWDL] FmVics: enter ATtiny bootloader");
    SResetEntry const entry = {kPrefix,
                               "[SWDL] FmVics: reset chip...",
                               {1, 0, 0},
                               {20, 20, 0},
                               2,
                               "[SWDL] FmVics: Wait a little for FmVics to start... (TTS1308986)",
                               5,
                               "[SWDL] FmVics: Wait a little for FmVics to start in BL before accessing it... "
                               "(TTS1308986)",
                               "[SWDL] FmVics: could not enter BL. Do a retry!"};
    return resetEntry(entry);
}

tZyUInt32 CZyJobFmVicsController::finalize(tZyUInt32)
{
    CZyTraceScope(sFinalize).sendMessage("[SWDL] FmVics: finalizing...");
    return reset2ApplicationMode();
}

tZyUInt32 CZyJobFmVicsController::reset2ApplicationMode()
{
    if (mResetDevice.isOpened())
    {
        CZyTraceScope(sApplication)
            .sendWarning("[SWDL] FmVics: DON'T release reset. When FmVics starts up, it works as SPI master. So does "
                         "SWDL. Both together may cause a short circuit an damage something. (TTS1308986)");
        mResetDevice.close();
    }
    return 0;
}
