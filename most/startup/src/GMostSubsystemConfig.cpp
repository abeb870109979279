#include <most_config/GMostSubsystemConfig.hpp>

#include <most/ZyMOSTConfig.hpp>

#include <interfaces/ZyDaemonInterfaceProxy.hpp>

#include <model/ZyApplication.hpp>

#include <cstdlib>

CGMostSubsystemDefaultConfig::CGMostSubsystemDefaultConfig()
    : mFlag0(1), mFlagPos2(0), mWord0(0), mFlag1(0), mFlagPos3(0), mNetworkMaster(1), mServerRoleName("MOSTSubSystem"),
      mInterruptVector(0), mInicClockMode(0), mBoundary(255), mValuePos61(0), mFlagPos62(0), mUsePersistency(0)
{
    char const* const address = std::getenv("IPC_IP_ADDRESS");
    if (address != nullptr)
    {
        mNalSettings.ipcIpAddress = CZyString(address);
        mNalSettings.hasIpcIpAddress = true;
    }
}

CGMostSubsystemDefaultConfig::~CGMostSubsystemDefaultConfig() {}

bool CGMostSubsystemDefaultConfig::isScannerOption() const
{
    return mFlagPos2 != 0;
}
bool CGMostSubsystemDefaultConfig::isShutdownReasonHandling() const
{
    return mFlagPos3 != 0;
}
bool CGMostSubsystemDefaultConfig::isShutdownReasonReported() const
{
    return false;
}
tZyUInt32 CGMostSubsystemDefaultConfig::passThrough5(tZyUInt32 value) const
{
    return value;
}
void CGMostSubsystemDefaultConfig::onNetworkMasterControllerCreated(CGDeviceNetworkMasterController*, CZyMOSTAdapter*)
{
}
void CGMostSubsystemDefaultConfig::onNetworkPartDeleted() {}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue10() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemDefaultConfig::deviceScannerHook(tZyUInt32 value)
{
    return value;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getWaitForAnswerTimeout() const
{
    return 200;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getRescanTime() const
{
    return 650;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerTimerDelay() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue15() const
{
    return 21;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue16() const
{
    return 21;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue17() const
{
    return 100;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue18() const
{
    return 100;
}
bool CGMostSubsystemDefaultConfig::isScannerIgnoreFlag() const
{
    return false;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValidationTimeout() const
{
    return 500;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue21() const
{
    return 1000;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue22() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue23() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue24() const
{
    return 5;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue25() const
{
    return 4;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue26() const
{
    return 500;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue27() const
{
    return 0;
}

// Not scanned: the 0xFxxx addresses, a node part of 0 or 0xFFD and above,
// and the group and position range 0x300 to 0x4FF.
bool CGMostSubsystemDefaultConfig::isScannableAddress(tZyUInt16 address) const
{
    unsigned const node = address & 0x0FFFu;
    return (address & 0xF000u) != 0xF000u && node != 0 && node < 0xFFDu && (node < 0x300u || node > 0x4FFu);
}

tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue29() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue30() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue31() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getDelayUnit(tZyUInt16, tZyUInt32) const
{
    return 20;
}

// A derived unit of 0 or a divisor d of 0 would divide by zero: then there is
// no remainder step, and a zero unit gives no delay.
tZyUInt16 CGMostSubsystemDefaultConfig::getDelay(tZyUInt16 a, tZyUInt32 b, tZyUInt16 c, tZyUInt16 d, tZyUInt8 e,
                                                 tZyUInt8 f) const
{
    tZyUInt32 const l = getDelayUnit(a, b);
    if (l == 0)
    {
        return 0;
    }
    tZyUInt32 const m = d;
    if (e == f)
    {
        tZyUInt32 const o = m / l;
        if (d != 0 && c % d != 0)
        {
            tZyUInt32 const r = c % m;
            tZyUInt32 const t = getDelayUnit(static_cast<tZyUInt16>(r), 0);
            if (t != 0)
            {
                a = static_cast<tZyUInt16>(o * 23u + a - (r / t) * 23u);
            }
        }
    }
    return static_cast<tZyUInt16>((m / l) * 23u + 23u) < a ? a : 0;
}

tZyUInt32 CGMostSubsystemDefaultConfig::getShadowTime() const
{
    return 1250;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getShadowValue35() const
{
    return 0;
}
bool CGMostSubsystemDefaultConfig::isCentralRegistryErrorHandling() const
{
    return false;
}
bool CGMostSubsystemDefaultConfig::isCentralConflictHandling() const
{
    return false;
}
bool CGMostSubsystemDefaultConfig::isCleanUpIgnoredAfterCopy() const
{
    return true;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getScannerValue39() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue40() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getShadowValue41() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemDefaultConfig::getValue42() const
{
    return 15;
}

namespace
{
SStaticSubnetEntry subnet(tZyUInt16 address, tZyUInt8 startProperty, tZyUInt8 secondFlag, tZyUInt8 direct,
                          tZyUInt32 primary)
{
    SStaticSubnetEntry entry;
    entry.subnetAddress = address;
    entry.startProperty = startProperty;
    entry.secondFlag = secondFlag;
    entry.directRegistration = direct;
    entry.primaryRoute = primary;
    entry.secondaryRoute = SStaticSubnetEntry::ROUTE_WRAPPER_2;
    entry.finalFlag = 1;
    return entry;
}
} // namespace

CGMostSubsystemConfig::CGMostSubsystemConfig()
{
    build();
}

CGMostSubsystemConfig::CGMostSubsystemConfig(SProcessStart)
{
    CZyDaemonInterfaceProxy::load("DSYSMOSTServerDSIIPCBridgeStubSGW");
    build();
}

void CGMostSubsystemConfig::build()
{
    tZyUInt8 const direct = std::getenv("V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION") != nullptr ? 1 : 0;
    mStaticSubnets.push_back(subnet(0x1000, 0, 1, 0, SStaticSubnetEntry::ROUTE_WRAPPER_2));
    mStaticSubnets.push_back(subnet(0x3000, 1, 0, direct, SStaticSubnetEntry::ROUTE_OWN_SINK));
    mStaticSubnets.push_back(subnet(0x5000, 1, 0, direct, SStaticSubnetEntry::ROUTE_OWN_SINK));
    mNalSettings.sipcMode = SGMostNalSettings::SIPC_MODE_CLIENT;
    mInterruptVector = 103;
    mNalSettings.sipcSubnetTarget = mStaticSubnets[0].subnetAddress;
    mNalSettings.subnetAddress = 0x2000;
    char const* const inic = std::getenv("MOST_INIC_DEVICE");
    if (inic != nullptr && inic[0] != '\0')
    {
        // The INIC is this processor's: no other processor runs the main
        // server, so the ring's control traffic and its NetBlock and
        // NetworkMaster reports stay here instead of going to a socket-IPC
        // peer that does not exist.
        mNalSettings.sipcSubnetTarget = 0xFFFF;
        mNalSettings.subnetAddress = mStaticSubnets[0].subnetAddress;
    }
    int const result = parseCommandLine();
    if (result != 0)
    {
        // The component is still built; the process then ends in order.
        ZyApplication::shutdown(result);
    }
}

CGMostSubsystemConfig::~CGMostSubsystemConfig() {}

void* CGMostSubsystemConfig::getSubsystemObject44() const
{
    return nullptr;
}
tZyUInt8 CGMostSubsystemConfig::getNetworkMasterInstanceID() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getValue46() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemConfig::getValue47() const
{
    return 1;
}
tZyInt32 CGMostSubsystemConfig::getConflictRetryMax() const
{
    return 3;
}
tZyUInt32 CGMostSubsystemConfig::getExternalChangeTimeout() const
{
    return 200;
}
bool CGMostSubsystemConfig::isNetworkMaster() const
{
    return mNetworkMaster != 0;
}
void CGMostSubsystemConfig::setNetworkMaster(bool master)
{
    mNetworkMaster = master ? 1 : 0;
}
bool CGMostSubsystemConfig::isNetworkMasterFunctionOffered() const
{
    return true;
}
bool CGMostSubsystemConfig::isMOSTConfigModeExtended() const
{
    return ZySystemConfig::getMOSTConfig().getMOSTVariant() == 1;
}
bool CGMostSubsystemConfig::isMOSTConfigModePlain() const
{
    return ZySystemConfig::getMOSTConfig().getMOSTVariant() == 0;
}
bool CGMostSubsystemConfig::isSecondNetworkMasterFunctionOffered() const
{
    return false;
}
tZyUInt32 CGMostSubsystemConfig::getValue56() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getInterruptVector() const
{
    return mInterruptVector;
}
tZyUInt32 CGMostSubsystemConfig::getValue58() const
{
    return 0;
}
// Link configuration files are not supported.
bool CGMostSubsystemConfig::takeMlbCfgFile(char const*)
{
    return false;
}
tZyUInt32 CGMostSubsystemConfig::getInicClockMode() const
{
    return mInicClockMode;
}
tZyUInt16 CGMostSubsystemConfig::getDspMuteValue() const
{
    return mValuePos61;
}
bool CGMostSubsystemConfig::isDspMuteFlag() const
{
    return mFlagPos62 != 0;
}
tZyUInt32 CGMostSubsystemConfig::getDiagnosisInitial63() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getDiagnosisInitial64() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getNetBlockMasterDelay() const
{
    return 10000;
}
tZyUInt32 CGMostSubsystemConfig::getNetBlockValue66() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getValue68() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemConfig::getValue69() const
{
    return 1;
}
tZyUInt32 CGMostSubsystemConfig::getNetworkManagementValue70() const
{
    return 0;
}
bool CGMostSubsystemConfig::isServerStubHidden() const
{
    return false;
}
tZyUInt32 CGMostSubsystemConfig::getValue72() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getAvailabilityScanPeriod() const
{
    return 10000;
}
void CGMostSubsystemConfig::fillNetworkMasterFBlockInfo(SNetworkMasterFBlockInfo& info) const
{
    static char const* const sTexts[6] = {"NetworkMaster", "0.0.0", "0.0.0", "3.0.1", "MOSTCo", ""};
    info.value = 17;
    for (int i = 0; i < 6; ++i)
    {
        info.texts[i] = sTexts[i];
    }
}
tZyUInt32 CGMostSubsystemConfig::getNetworkMasterValue75() const
{
    return 0;
}
bool CGMostSubsystemConfig::isTakeOverAddedEntry() const
{
    return true;
}
tZyUInt32 CGMostSubsystemConfig::getClientListTracePeriod() const
{
    return 120000;
}
bool CGMostSubsystemConfig::isSkipUnresolvedConflicts() const
{
    return true;
}
tZyUInt32 CGMostSubsystemConfig::getScannerValue79() const
{
    return 0;
}
tZyUInt32 CGMostSubsystemConfig::getScannerValue80() const
{
    return 3;
}
tZyUInt32 CGMostSubsystemConfig::getScannerValue81() const
{
    return 0;
}
