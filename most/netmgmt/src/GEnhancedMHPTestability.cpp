#include <most_netmgmt/GEnhancedMHPTestability.hpp>

#include <most/GMOSTTXMessage.hpp>

#include <corekit/ZyCRC.hpp>
#include <model/ZyComponent.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
CZyTraceScopeDef sTrace("sys_most_et_CGEnhancedMHPTestability", "all", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING,
                        ZyTraceMedia::TRACE_CLIENT | ZyTraceMedia::SYSLOG);

tZyUInt8 const kETDevice = 15;
std::size_t const kConnectionIdSize = 5;
tZyUInt8 const kMaxConnectionOpType = 0x8;
tZyUInt32 const kTxPlain = 1, kTxLast = 32;
tZyUInt32 const kDataStateValid = 2;

bool sessionBefore(tZyUInt64 a, tZyUInt64 b)
{
    return (a >> 32) != (b >> 32) ? (a >> 32) < (b >> 32) : (a & 0xFFFFFFFFu) < (b & 0xFFFFFFFFu);
}

char const* roleOrDefault(char const* role)
{
    return role != nullptr && *role != '\0' ? role : CGEnhancedMHPTestability::DEFAULT_ROLE;
}

std::string dump(std::vector<tZyUInt8> const& bytes)
{
    std::string out;
    char text[4];
    for (tZyUInt8 b : bytes)
    {
        std::snprintf(text, sizeof text, "%02X", b);
        out += text;
    }
    return out;
}
} // namespace

tZyUInt32 getETCrc32(tZyUInt8 const* data, std::size_t length)
{
    CZyCRC crc(CZyCRC::CRC32);
    if (length > 0)
    {
        crc.addBytes(data, static_cast<unsigned int>(length));
    }
    return crc.getCRC();
}

CGEnhancedMHPTestability::CGEnhancedMHPTestability(IGNetworkManagementOwner& owner, CZyMOSTAdapter& adapter,
                                                   char const* role)
    : IZyDeviceInfoConsumer(&adapter), IZyLogDevInfoConsumer(&adapter),
      CDSYSNetworkManagementClientBase(roleOrDefault(role), true), mAdapter(adapter), mOwner(owner), mDevice(nullptr),
      mLogDev(nullptr), mTestData(TEST_DATA_SIZE)
{
    // A process without that service still runs the tests: the position
    // then comes from the network layer's events alone.
    char const* const name = roleOrDefault(role);
    mpProxy = CDSYSNetworkManagementProxy::createOptionalProxy(name, *this);
    if (mpProxy == nullptr)
    {
        CZyTraceScope(sTrace).sendFormattedWarning("ET::CGEnhancedMHPTestability no %s.DSYSNetworkManagement", name);
    }
    CZyMOSTClientImpl& client = mAdapter.getRealMOSTClientImpl();
    tZyUInt8 const fblock = static_cast<tZyUInt8>(CZyComponentInfo::getCurrent()->getMappedMOSTDevice(kETDevice));
    tZyUInt16 const key = static_cast<tZyUInt16>(fblock << 8);
    mDevice = client.getDeviceAdmin().getDevice(key);
    if (mDevice != nullptr)
    {
        CZyCloseMOSTFriend::registerDeviceBaseListener(*mDevice, *this);
    }
    else
    {
        std::unique_ptr<CZyDeviceBase> device(new CGEnhancedTestabilityDevice(fblock, 0, this, client));
        mDevice = device.get();
        if (!client.getDeviceAdmin().addDevice(key, std::move(device)))
        {
            mDevice = nullptr;
        }
    }
    std::unique_ptr<CGEnhancedTestabilityLogDev> logDev(new CGEnhancedTestabilityLogDev(this, client, this));
    CGEnhancedTestabilityLogDev* const made = logDev.get();
    if (client.getLogDevAdmin().addExclusiveLogDev(0xFFFF, std::move(logDev)))
    {
        mLogDev = made;
        mLogDev->addGroupObserver(*this);
    }
    mTestData[0] = 0x12;
    mTestData[1] = 0x34;
    for (std::size_t k = 0; k + 2 < TEST_DATA_SIZE; ++k)
    {
        mTestData[k + 2] = static_cast<tZyUInt8>(k & 0xFF);
    }
    CZyTraceScope(sTrace).sendMessage("ET::CGEnhancedMHPTestability");
    if (mDevice != nullptr)
    {
        mDevice->addGroupObserver(*this);
    }
}

CGEnhancedMHPTestability::~CGEnhancedMHPTestability()
{
    // The devices stay with the client; they must not call back into a part
    // that is gone.
    if (mLogDev != nullptr && mAdapter.getRealMOSTClientImpl().getLogDevAdmin().getExclusiveLogDev() == mLogDev)
    {
        mLogDev->clearListener();
    }
    if (mDevice != nullptr &&
        mAdapter.getRealMOSTClientImpl().getDeviceAdmin().getDevice(mDevice->getFBlockKey()) == mDevice)
    {
        mDevice->removeGroupObserver(*this);
    }
}

CZyFunctionMethod* CGEnhancedMHPTestability::method(tZyUInt16 functionId) const
{
    return mDevice != nullptr ? dynamic_cast<CZyFunctionMethod*>(mDevice->getFunction(functionId, true)) : nullptr;
}

void CGEnhancedMHPTestability::onNodePositionUpdate(tZyUInt8 position, tZyUInt32 state)
{
    if (position == mNodePosition || state != kDataStateValid)
    {
        return;
    }
    mNodePosition = position;
    CZyTraceScope(sTrace).sendFormattedMessage("ETMHP::onNodePositionUpdate : %d", int(position));
    if (mDevice != nullptr)
    {
        mDevice->requestChangeInstId(position);
    }
}

void CGEnhancedMHPTestability::componentConnected(CZyProxyBase&)
{
    notifyOn(DSYSNetworkManagement::UPD_ID_OwnNodePosition, true);
}

void CGEnhancedMHPTestability::componentDisconnected(CZyProxyBase&) {}

void CGEnhancedMHPTestability::onOwnNodePositionUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state)
{
    onNodePositionUpdate(value, static_cast<tZyUInt32>(state));
}

void CGEnhancedMHPTestability::onMaxMhpRxTx(tZyUInt16 first, tZyUInt16 second)
{
    mMhpLimits[0] = static_cast<tZyUInt8>(first);
    mMhpLimits[1] = static_cast<tZyUInt8>(second);
    if (mDevice != nullptr && mDevice->getState() == CZyDeviceBase::STATE_ACTIVE)
    {
        setMhpLimits();
    }
}

void CGEnhancedMHPTestability::setMhpLimits()
{
    CZyFunctionBase* const f = mDevice != nullptr ? mDevice->getFunction(0x3FD, false) : nullptr;
    if (f == nullptr || f->getParameterCount() < 2)
    {
        return;
    }
    for (std::size_t i = 0; i < 2; ++i)
    {
        if (CZyParaNumber* const n = dynamic_cast<CZyParaNumber*>(&f->getParameter(i)))
        {
            n->setValueUINT8(mMhpLimits[i]);
        }
    }
}

void CGEnhancedMHPTestability::onDeviceInfoEvent(CZyDeviceInfoEvent const& event)
{
    CZyTraceScope(sTrace).sendFormattedMessage("ET::CZyDeviceInfoEvent reason: %d", int(event.reason));
    tZyUInt16 const id = event.functionId;
    switch (event.reason)
    {
    case KIND_ACTIVE:
        onActivated();
        break;
    case KIND_INACTIVE:
        CZyTraceScope(sTrace).sendMessage("ET::onDeactivated");
        break;
    case KIND_NETOFF_CLEANUP:
        onNetOffCleanup();
        break;
    case KIND_AUTOSTATUS:
        if (id == 0x3FD)
        {
            CZyTraceScope(sTrace).sendError("ET::onDSIDSOCountERRORAUTOSTATUS");
        }
        break;
    case KIND_STARTACK:
        if (id == 0x3FE)
        {
            onDSOSTARTACK(event.session, event.requester);
        }
        else if (id == 0x3FF)
        {
            CZyTraceScope(sTrace).sendMessage("ET::onDSIHoldSTARTACK");
            if (CZyFunctionMethod* const hold = method(0x3FF))
            {
                hold->abortSession(event.session);
            }
        }
        break;
    case KIND_STARTRESULTACK:
        if (id >= CGEnhancedTestabilityDevice::DATA_SINK_FIRST && id <= CGEnhancedTestabilityDevice::DATA_SINK_LAST)
        {
            if (CZyFunctionMethod* const sink = method(id))
            {
                onDSISTARTRESULTACK(event.session, event.requester, *sink);
            }
        }
        break;
    default:
        break;
    }
}

void CGEnhancedMHPTestability::onActivated()
{
    CZyTraceScope(sTrace).sendMessage("ET::onActivated");
    setMhpLimits();
    if (CZyFunctionProperty* const limits =
            mDevice != nullptr ? dynamic_cast<CZyFunctionProperty*>(mDevice->getFunction(0x3FD, false)) : nullptr)
    {
        limits->report(ZyMOSTOp::STATUS);
    }
}

void CGEnhancedMHPTestability::onDSOSTARTACK(tZyUInt64 session, tZyUInt16 requester)
{
    CZyFunctionMethod* const source = method(0x3FE);
    if (source == nullptr)
    {
        return;
    }
    CZyTraceScope(sTrace).sendFormattedMessage("\n\n\nET::onDSOSTARTACK client %d - session 0x%llX\n\n",
                                               int(mLogDev != nullptr ? mLogDev->getMostClientId() : 0),
                                               static_cast<unsigned long long>(session));
    std::vector<tZyUInt8> const id = source->getSessionStream(session, 0).getData();
    source->setRoutingAddress(requester);
    if (id.size() != kConnectionIdSize || id[4] > kMaxConnectionOpType)
    {
        if (id.size() != kConnectionIdSize)
        {
            CZyTraceScope(sTrace).sendFormattedWarning(
                "ET::onDSOSTARTACK mhpConIDstream size received %d != expected %d", int(id.size()),
                int(kConnectionIdSize));
        }
        else
        {
            CZyTraceScope(sTrace).sendFormattedWarning(
                "ET::onDSOSTARTACK mhpConID OP_TYPE received 0x%02X != expected 0x0-0x8 ", unsigned(id[4]));
        }
        source->setErrorCode(ZyMOSTError::PARAMETER_WRONG);
        source->setErrorInfo({5});
        source->send(ZyMOSTOp::ERRORACK, session);
        return;
    }
    for (SConnection const& c : mConnections)
    {
        if (c.connectionId == id)
        {
            CZyTraceScope(sTrace).sendFormattedWarning("ET::onDSOSTARTACK connection %s already exists, error sent",
                                                       dump(id).c_str());
            source->setErrorCode(ZyMOSTError::BUSY);
            source->send(ZyMOSTOp::ERRORACK, session);
            return;
        }
    }
    auto number = [&](std::size_t n)
    {
        CZyParaNumber const* const p = dynamic_cast<CZyParaNumber const*>(source->getSessionParameter(session, n));
        return p != nullptr ? p->getValue() : 0u;
    };
    SConnection entry{session, number(1), number(2), static_cast<tZyUInt16>(number(3)), id};
    auto const at = std::lower_bound(mConnections.begin(), mConnections.end(), session,
                                     [](SConnection const& c, tZyUInt64 s) { return sessionBefore(c.session, s); });
    if (at != mConnections.end() && at->session == session)
    {
        // A session of the method is unique while open: a stale entry is replaced.
        *at = entry;
    }
    else
    {
        mConnections.insert(at, entry);
    }
    sendBlock(entry, requester, kTxPlain);
}

void CGEnhancedMHPTestability::sendBlock(SConnection const& connection, tZyUInt16 target, tZyUInt32 txControl)
{
    mTestData[0] = static_cast<tZyUInt8>(connection.session >> 8);
    mTestData[1] = static_cast<tZyUInt8>(connection.session);
    std::vector<tZyUInt8> const& id = connection.connectionId;
    CZyBuffer payload(static_cast<unsigned int>(mTestData.size()));
    payload.copyTo(mTestData.data(), static_cast<unsigned int>(mTestData.size()), 0);
    tZyUInt32 const handle = mLogDev != nullptr ? mLogDev->getMostClientId() : 0;
    tZyUInt16 const source = mDevice != nullptr ? mDevice->getOwnDeviceId() : 0;
    CGMOSTTXMessage const message(
        target, source, id[0], id[1], static_cast<tZyUInt16>(id[2] << 8 | id[3]), id[4], handle, payload,
        connection.mode != 0 ? DSYSMOSTTypes::TRANSMISSION_PACKET_3 : DSYSMOSTTypes::TRANSMISSION_PACKET_2, txControl);
    mOwner.sendTXMessage(message);
}

void CGEnhancedMHPTestability::onLogDevMessage(DSYSMOSTTypes::MessageType const& message)
{
    CZyTraceScope(sTrace).sendFormattedMessage("ET::onLogDevMessage size %d", int(mConnections.size()));
    CZyFunctionMethod* const source = method(0x3FE);
    if (mConnections.empty() || source == nullptr)
    {
        return;
    }
    auto const it = std::find_if(mConnections.begin(), mConnections.end(),
                                 [&](SConnection const& c)
                                 { return source->getSessionStream(c.session, 0).getData() == c.connectionId; });
    if (it == mConnections.end())
    {
        return;
    }
    CZyTraceScope(sTrace).sendFormattedMessage("ET::onLogDevMessage session 0x%llX",
                                               static_cast<unsigned long long>(it->session));
    if (it->remaining <= 1)
    {
        source->abortSession(it->session);
        mConnections.erase(it);
        return;
    }
    tZyUInt16 const b = it->remaining;
    it->remaining = static_cast<tZyUInt16>(b - 1);
    sendBlock(*it, message.sourceAddress, b == 2 && it->flag == 1 ? kTxLast : kTxPlain);
}

void CGEnhancedMHPTestability::onNetOffCleanup()
{
    CZyTraceScope(sTrace).sendMessage("ET::onNetOffCleanup");
    if (CZyFunctionMethod* const source = method(0x3FE))
    {
        for (SConnection const& c : mConnections)
        {
            source->abortSession(c.session);
        }
    }
    mConnections.clear();
}

void CGEnhancedMHPTestability::onDSISTARTRESULTACK(tZyUInt64 session, tZyUInt16 requester, CZyFunctionMethod& function)
{
    CZyTraceScope(sTrace).sendMessage("ET::onDSISTARTRESULTACK");
    std::vector<tZyUInt8> const& data = function.getSessionStream(session, 2).getData();
    function.setTransmission(DSYSMOSTTypes::TRANSMISSION_CONTROL, 0);
    if (CZyParaNumber* const crc = dynamic_cast<CZyParaNumber*>(function.getSessionParameter(session, 0)))
    {
        crc->setValue(getETCrc32(data.data(), data.size()));
    }
    if (CZyParaNumber* const length = dynamic_cast<CZyParaNumber*>(function.getSessionParameter(session, 1)))
    {
        length->setValue(static_cast<tZyUInt32>(data.size()));
    }
    function.setRoutingAddress(requester);
    function.send(ZyMOSTOp::RESULTACK, session);
}

void CGEnhancedMHPTestability::onLogDevInfoEvent(CZyDeviceInfoEvent const&)
{
    CZyTraceScope(sTrace).sendWarning("ET::CZyLogDevInfoEvent unexpected event");
}
