#include <most_netmgmt/GEnhancedTestability.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GEnhancedMHPTestability.hpp>

#include <corekit/ZyBuffer.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_most_et_CGEnhancedTestability", "all", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                        ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

tZyUInt8 const kFBlockET = 0x0F;
tZyUInt8 const kOpError = 0x0F;

char const kRole[] = "MOSTPower";

DSYSEnhancedTestability::UpdateIdEnum const kNotifications[] = {
    DSYSEnhancedTestability::UPD_ID_VoltageLevel, DSYSEnhancedTestability::UPD_ID_responsePhysicalLayerResult,
    DSYSEnhancedTestability::UPD_ID_responseError, DSYSEnhancedTestability::UPD_ID_responseECLResult};

tZyUInt16 word(tZyUInt8 const* d, unsigned int at)
{
    return static_cast<tZyUInt16>(d[at] << 8 | d[at + 1]);
}
} // namespace

CGEnhancedTestability::CGEnhancedTestability(IGNetworkManagementOwner& owner)
    : mOwner(owner), mNodePosition(0xFF), mpProxy(CDSYSEnhancedTestabilityProxy::createOptionalProxy(kRole, *this))
{
}

CGEnhancedTestability::~CGEnhancedTestability()
{
    if (mpProxy != nullptr)
    {
        mpProxy->clearAllNotifications(*this);
        mpProxy->freeProxy(*this);
    }
}

void CGEnhancedTestability::componentConnected(CZyProxyBase&)
{
    for (DSYSEnhancedTestability::UpdateIdEnum id : kNotifications)
    {
        mpProxy->setNotification(id, *this);
    }
}

void CGEnhancedTestability::componentDisconnected(CZyProxyBase&) {}

void CGEnhancedTestability::processNalEvent(CGNalEventData const& event)
{
    CZyByteStream const& data = event.getData();
    unsigned int const n = data.getLength();
    tZyUInt8 const* d = data.getData();
    // Each command has its length; data of another length is dropped.
    auto has = [&](unsigned int length) { return d != nullptr && n == length; };
    switch (event.getType())
    {
    case GNalTypes::EVENT_NetReady:
        createMHPTestability();
        break;
    case GNalTypes::EVENT_MaxMhpRxTx:
        if (has(4) && mMHP != nullptr)
        {
            mMHP->onMaxMhpRxTx(word(d, 0), word(d, 2));
        }
        break;
    case GNalTypes::EVENT_NodePosition:
        if (has(1))
        {
            onNodePositionUpdate(d[0]);
        }
        break;
    case GNalTypes::EVENT_ET_ShutdownRequest:
        if (has(1))
        {
            CZyTraceScope(sTrace).sendMessage("ET::onShutdownRequest");
            if (mpProxy != nullptr)
            {
                mpProxy->requestShutdown(d[0]);
            }
        }
        break;
    case GNalTypes::EVENT_ET_ShutdownSuspendMode:
        if (has(4) && mpProxy != nullptr)
        {
            DSYSEnhancedTestability::SShutdownSuspendMode r{};
            r.DeviceID = word(d, 0);
            r.Value2 = d[2];
            r.Value4 = d[3];
            mpProxy->requestShutdownSuspendMode(r);
        }
        break;
    case GNalTypes::EVENT_ET_Reset:
        if (d != nullptr && n > 0 && mpProxy != nullptr)
        {
            mpProxy->requestReset();
        }
        break;
    case GNalTypes::EVENT_ET_ResetTests:
        if (d != nullptr && n > 0 && mpProxy != nullptr)
        {
            mpProxy->requestResetTests();
        }
        break;
    case GNalTypes::EVENT_ET_PhysicalLayerTest:
        if (has(1) && mpProxy != nullptr)
        {
            DSYSEnhancedTestability::SPhysicalLayerTest r{};
            r.Enable = d[0] != 0 ? 1 : 0;
            mpProxy->requestPhysicalLayerTest(r);
        }
        break;
    case GNalTypes::EVENT_ET_AutoWakeup:
        if (has(7) && mpProxy != nullptr)
        {
            DSYSEnhancedTestability::SAutoWakeup r{};
            r.DeviceID = word(d, 0);
            r.Value2 = d[3];
            r.Flag4 = d[4] != 0 ? 1 : 0;
            r.Flag8 = d[5] != 0 ? 1 : 0;
            r.Value12 = d[6];
            r.Value13 = d[2];
            mpProxy->requestAutoWakeup(r);
        }
        break;
    case GNalTypes::EVENT_ET_ECLTrigger:
        if (has(5) && mpProxy != nullptr)
        {
            DSYSEnhancedTestability::SECLTrigger r{};
            r.DeviceID = word(d, 0);
            r.Value2 = d[3];
            r.Value3 = d[4];
            r.Value4 = d[2];
            mpProxy->requestECLTrigger(r);
        }
        break;
    case GNalTypes::EVENT_ET_ECLInitiatorState:
        if (has(4) && mpProxy != nullptr)
        {
            DSYSEnhancedTestability::SECLInitiatorState r{};
            r.DeviceID = word(d, 0);
            r.Value2 = word(d, 2);
            mpProxy->requestECLInitiatorState(r);
        }
        break;
    default:
        break;
    }
}

void CGEnhancedTestability::onNodePositionUpdate(tZyUInt8 position)
{
    if (position == mNodePosition)
    {
        return;
    }
    mNodePosition = position;
    if (mMHP != nullptr)
    {
        mMHP->onNodePositionUpdate(position, ZyServices::DATA_STATE_VALID);
    }
    CZyTraceScope(sTrace).sendFormattedMessage("ET::onNodePositionUpdate : %d", int(position));
}

void CGEnhancedTestability::createMHPTestability()
{
    if (mMHP != nullptr)
    {
        return;
    }
    CGMostSubsystemConfig const* const config =
        dynamic_cast<CGMostSubsystemConfig const*>(&mOwner.getSubsystemConfig());
    // Asked only with position 72: an owner may make its adapter on demand.
    CZyMOSTAdapter* const adapter = config != nullptr && config->getValue72() != 0 ? mOwner.getMOSTAdapter() : nullptr;
    if (adapter != nullptr)
    {
        mMHP.reset(new CGEnhancedMHPTestability(mOwner, *adapter, config->getServerRoleName().getBuffer()));
    }
}

void CGEnhancedTestability::processEvent(CDSYSEnhancedTestabilityNotificationEvent const& delivery)
{
    CDSYSEnhancedTestabilityNotification const& note = delivery.mNotification;
    if (mpProxy == nullptr || (note.mResult != ZyServices::RESULT_OK && note.mResult != ZyServices::RESULT_DATA_OK))
    {
        return;
    }
    CDSYSEnhancedTestabilityProxy const& p = *mpProxy;
    bool const error = p.getOpType() == kOpError;
    tZyUInt8 const code[2] = {static_cast<tZyUInt8>(p.getErrorCode() >> 8), static_cast<tZyUInt8>(p.getErrorCode())};
    switch (note.mUpdateId)
    {
    case DSYSEnhancedTestability::UPD_ID_responsePhysicalLayerResult:
    {
        tZyUInt8 const values[4] = {static_cast<tZyUInt8>(p.getDelayTime()), static_cast<tZyUInt8>(p.getDiagnosis()),
                                    static_cast<tZyUInt8>(p.getAttenuation()), p.getDuration()};
        sendResult(0x201, error ? code : values, error ? 2 : 4);
        break;
    }
    case DSYSEnhancedTestability::UPD_ID_responseError:
        sendResult(0x220, code, error ? 2 : 0);
        break;
    case DSYSEnhancedTestability::UPD_ID_responseECLResult:
    {
        tZyUInt8 const values[3] = {static_cast<tZyUInt8>(p.getECLComStatus()),
                                    static_cast<tZyUInt8>(p.getECLAliveResult()),
                                    static_cast<tZyUInt8>(p.getECLSignalResult())};
        sendResult(0x221, error ? code : values, error ? 2 : 3);
        break;
    }
    case DSYSEnhancedTestability::UPD_ID_VoltageLevel:
        onVoltageLevelUpdate();
        break;
    default:
        break;
    }
}

void CGEnhancedTestability::sendResult(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length)
{
    CZyBuffer payload;
    payload.copyTo(data, length, 0);
    CGMOSTTXMessage const message(mpProxy->getDeviceID(), 0x0000, kFBlockET, mOwner.getSubsystemConfig().getFirstFlag(),
                                  functionID, mpProxy->getOpType(), payload, DSYSMOSTTypes::TRANSMISSION_CONTROL, 0);
    mOwner.sendTXMessage(message);
}

void CGEnhancedTestability::onVoltageLevelUpdate()
{
    if (mpProxy->getState(DSYSEnhancedTestability::UPD_ID_VoltageLevel) != ZyServices::DATA_STATE_VALID)
    {
        CZyTraceScope(sTrace).sendMessage("ET::onVoltageLevelUpdate not valid data");
        return;
    }
    DSYSEnhancedTestability::SVoltageLevel const& v = mpProxy->getVoltageLevel();
    tZyUInt8 const bytes[4] = {v.byte0, v.byte1, v.byte2, v.byte3};
    mOwner.setETVoltageLevel(bytes);
}
