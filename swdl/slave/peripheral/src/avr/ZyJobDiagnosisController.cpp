// The diagnosis controller's update job.
#include <swdlperiph/ZyJobDiagnosisController.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

namespace
{
#define DIAG_SCOPE SWDLPERIPH_SCOPE("CZyJobDiagnosisController")
CZyTraceScopeDef const sCtor(DIAG_SCOPE, "ctor");
CZyTraceScopeDef const sDtor(DIAG_SCOPE, "dtor");
CZyTraceScopeDef const sEnter(DIAG_SCOPE, "enterBbootloader");
CZyTraceScopeDef const sApplication(DIAG_SCOPE, "reset2ApplicationMode");
CZyTraceScopeDef const sFinalize(DIAG_SCOPE, "finalize");
char const* const kPrefix = "[SWDL] Diagnosiscontroller:";
} // namespace

CZyJobDiagnosisController::CZyJobDiagnosisController(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CGSwdlAtmegaUpdate("/dev/spi30", "/dev/sysregs/DIAGADC_RST", 0, dataObject, handle, false)
{
    CZyTraceScope(sCtor).sendFormattedMessage("[SWDL] Diagnosiscontroller: size=%Xh (binary %s fuse bits) at %s (ctor)",
                                              getDataObject()->getByteSize(), mFuseBytesFlag ? "with" : "without",
                                              "/dev/spi30");
}

CZyJobDiagnosisController::~CZyJobDiagnosisController()
{
    CZyTraceScope(sDtor).sendMessage("[SWDL] Diagnosiscontroller: dtor");
    if (mResetDevice.isOpened())
    {
        writeReset(0, kPrefix);
        mResetDevice.close();
    }
}

tZyUInt32 CZyJobDiagnosisController::enterBbootloader()
{
    CZyTraceScope(sEnter).sendMessage("[SWDL] Diagnosiscontroller: enter ATtiny bootloader");
    SResetEntry const entry = {
        kPrefix, "[SWDL] Diagnosiscontroller: hold chip in reset...", {0, 1, 0}, {1, 2, 25}, 3, nullptr, 0, nullptr,
        nullptr};
    return resetEntry(entry);
}

tZyUInt32 CZyJobDiagnosisController::finalize(tZyUInt32)
{
    CZyTraceScope const scope(sFinalize);
    scope.sendWarning("[SWDL] Diagnosiscontroller: finalizing...");
    if (mFuseBytesFlag)
    {
        scope.sendWarning("[SWDL] Diagnosiscontroller: skipped setting of fuse bytes!");
    }
    else
    {
        scope.sendMessage("[SWDL] Diagnosiscontroller: no fuse bytes");
    }
    return reset2ApplicationMode();
}

tZyUInt32 CZyJobDiagnosisController::reset2ApplicationMode()
{
    CZyTraceScope(sApplication).sendMessage("[SWDL] Diagnosiscontroller: leave programming mode");
    if (mResetDevice.isOpened())
    {
        writeReset(mResetLevel, "[SWDL] Diagnosiscontroller: releasing reset,");
        mResetDevice.close();
    }
    return 0;
}
