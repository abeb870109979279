#include <most/ZyFunctionBase.hpp>
#include <most/ZyFunctionHost.hpp>

#include <algorithm>

CZyFunctionBase::CZyFunctionBase(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
    : mConfig(config), mFunctionId(functionId), mOpTypeMask(opTypeMask)
{
}

CZyFunctionBase::~CZyFunctionBase()
{
    if (mHost != nullptr)
    {
        mHost->detach(*this);
    }
}

void CZyFunctionBase::addParameter(CZyParameterBase& parameter)
{
    parameter.setOwner(this);
    mParameters.push_back(&parameter);
}

void CZyFunctionBase::invalidateParameters()
{
    for (CZyParameterBase* p : mParameters)
    {
        p->invalidateData();
    }
}

void CZyFunctionBase::resetOnNetOff()
{
    invalidateParameters();
}

void CZyFunctionBase::setTransmission(DSYSMOSTTypes::eTransmissionType type, tZyUInt32 txControl)
{
    mTransmissionType = type;
    mTxControl = txControl;
}

bool CZyFunctionBase::readParameters(std::vector<CZyParameterBase*> const& list,
                                     DSYSMOSTTypes::MessageType const& message, unsigned pos, tZyUInt8 errorOp,
                                     bool withHandle, tZyUInt16 handle)
{
    std::size_t lastIn = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if ((list[i]->getDirection() & CZyParameterBase::DIR_IN) != 0)
        {
            lastIn = i;
        }
    }
    tZyUInt8 const* const data = message.payload.getData();
    unsigned const size = message.payload.getSize();
    unsigned position = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if ((list[i]->getDirection() & CZyParameterBase::DIR_IN) == 0)
        {
            continue;
        }
        ++position;
        CZyParameterBase::eReadResult const result = list[i]->read(data, size, pos, i == lastIn);
        if (result == CZyParameterBase::READ_OK)
        {
            continue;
        }
        std::vector<tZyUInt8> error;
        if (withHandle)
        {
            error.push_back(static_cast<tZyUInt8>(handle >> 8));
            error.push_back(static_cast<tZyUInt8>(handle));
        }
        error.push_back(static_cast<tZyUInt8>(result));
        // The position of the parameter in the request, counted from 1.
        error.push_back(static_cast<tZyUInt8>(position));
        transmit(message.sourceAddress, errorOp, error);
        return false;
    }
    return true;
}

void CZyFunctionBase::writeParameters(std::vector<CZyParameterBase*> const& list, std::vector<tZyUInt8>& out)
{
    std::size_t lastOut = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if ((list[i]->getDirection() & CZyParameterBase::DIR_OUT) != 0)
        {
            lastOut = i;
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if ((list[i]->getDirection() & CZyParameterBase::DIR_OUT) != 0)
        {
            list[i]->write(out, i == lastOut);
        }
    }
}

void CZyFunctionBase::errorPayload(std::vector<tZyUInt8>& out)
{
    out.push_back(mErrorCode);
    out.insert(out.end(), mErrorInfo.begin(), mErrorInfo.end());
    mErrorCode = 0;
    mErrorInfo.clear();
}

void CZyFunctionBase::transmit(tZyUInt16 target, tZyUInt8 opType, std::vector<tZyUInt8> const& payload)
{
    if (mHost != nullptr)
    {
        mHost->transmit(*this, target, opType, payload, mTransmissionType, mTxControl);
    }
}

void CZyFunctionBase::send(tZyUInt8 opType)
{
    std::vector<tZyUInt8> payload;
    if (opType == ZyMOSTOp::ERROR || opType == ZyMOSTOp::ERRORACK)
    {
        errorPayload(payload);
    }
    else
    {
        writeParameters(mParameters, payload);
    }
    transmit(mRoutingAddress, opType, payload);
}

// ---- properties ----

int CZyFunctionProperty::processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session)
{
    session = 0;
    tZyUInt8 const op = message.opType;
    if (op > ZyMOSTOp::DECREMENT)
    {
        return -1;
    }
    // A Get reads its query: the parameters that are only read, when it has any.
    bool const get = op == ZyMOSTOp::GET;
    if (get && message.payload.getSize() == 0)
    {
        // No query: none of the last one stays.
        for (CZyParameterBase* p : mParameters)
        {
            if (p->getDirection() == CZyParameterBase::DIR_IN)
            {
                p->invalidateData();
            }
        }
        return KIND_GET;
    }
    // Checked on copies first, so that a refused request changes nothing.
    std::vector<std::unique_ptr<CZyParameterBase>> copies;
    std::vector<CZyParameterBase*> list;
    std::vector<CZyParameterBase*> targets;
    for (CZyParameterBase* p : mParameters)
    {
        if (get && p->getDirection() != CZyParameterBase::DIR_IN)
        {
            continue;
        }
        targets.push_back(p);
        copies.push_back(p->clone());
        copies.back()->setOwner(nullptr);
        list.push_back(copies.back().get());
    }
    if (!readParameters(list, message, 0, ZyMOSTOp::ERROR, false, 0))
    {
        return -1;
    }
    readParameters(targets, message, 0, ZyMOSTOp::ERROR, false, 0);
    return op;
}

void CZyFunctionProperty::resetOnNetOff()
{
    CZyFunctionBase::resetOnNetOff();
    mChanged = false;
}

bool CZyFunctionProperty::addNotification(tZyUInt16 address)
{
    if (std::find(mNotified.begin(), mNotified.end(), address) != mNotified.end())
    {
        return false;
    }
    mNotified.push_back(address);
    return true;
}

void CZyFunctionProperty::removeNotification(tZyUInt16 address)
{
    mNotified.erase(std::remove(mNotified.begin(), mNotified.end(), address), mNotified.end());
}

void CZyFunctionProperty::report(tZyUInt8 opType)
{
    tZyUInt16 const routing = getRoutingAddress();
    for (tZyUInt16 address : mNotified)
    {
        setRoutingAddress(address);
        send(opType);
    }
    setRoutingAddress(routing);
}

void CZyFunctionProperty::processNotification()
{
    if (mObserved && mChanged)
    {
        report(ZyMOSTOp::STATUS);
    }
    mChanged = false;
}

void CZyLogFuncPropUnclassified::resetOnNetOff()
{
    CZyFunctionProperty::resetOnNetOff();
}

// ---- FBlockInfo ----

CZyFunctionFBlockInfo::CZyFunctionFBlockInfo(SZyFunctionConfig const& config)
    : CZyFunctionProperty(config, 0x000, 1u << ZyMOSTOp::GET)
{
}

int CZyFunctionFBlockInfo::processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session)
{
    session = 0;
    unsigned const size = message.payload.getSize();
    tZyUInt8 const* const data = message.payload.getData();
    if (size < 2)
    {
        transmit(message.sourceAddress, ZyMOSTOp::ERROR, {ZyMOSTError::INVALID_LENGTH, 1});
        return -1;
    }
    unsigned const id = static_cast<unsigned>(data[0] << 8 | data[1]);
    if (id >= sizeof mFields / sizeof mFields[0])
    {
        transmit(message.sourceAddress, ZyMOSTOp::ERROR, {ZyMOSTError::PARAMETER_NOT_AVAILABLE, data[0], data[1]});
        return -1;
    }
    std::vector<tZyUInt8> status;
    status.reserve(2 + mFields[id].size());
    status.push_back(data[0]);
    status.push_back(data[1]);
    status.insert(status.end(), mFields[id].begin(), mFields[id].end());
    transmit(message.sourceAddress, ZyMOSTOp::STATUS, status);
    return -1;
}
