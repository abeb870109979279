#include <most/ZyFunctionHost.hpp>
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/ZyMOSTClientImpl.hpp>

#include <algorithm>

namespace
{
bool isAcknowledgedRequest(tZyUInt8 opType)
{
    return opType == ZyMOSTOp::STARTRESULTACK || opType == ZyMOSTOp::STARTACK || opType == ZyMOSTOp::ABORTACK;
}

tZyUInt16 readU16(tZyUInt8 const* data)
{
    return static_cast<tZyUInt16>(data[0] << 8 | data[1]);
}
} // namespace

CZyFunctionHost::CZyFunctionHost(tZyUInt8 fblockID, tZyUInt8 instanceID, CZyMOSTClientImpl& client)
    : mFBlockID(fblockID), mInstanceID(instanceID), mAnswerFBlockID(fblockID), mAnswerInstanceID(instanceID),
      mClient(client)
{
}

CZyFunctionHost::~CZyFunctionHost()
{
    for (CZyFunctionBase* f : mFunctions)
    {
        f->setHost(nullptr);
    }
}

void CZyFunctionHost::addFunction(CZyFunctionBase& function)
{
    function.setHost(this);
    mFunctions.push_back(&function);
}

void CZyFunctionHost::addFunction(std::unique_ptr<CZyFunctionBase> function)
{
    addFunction(*function);
    mOwned.push_back(std::move(function));
}

void CZyFunctionHost::reassign(tZyUInt16 functionId, bool method, CZyFunctionBase* replacement)
{
    for (std::size_t i = 0; i < mFunctions.size(); ++i)
    {
        if (mFunctions[i]->getFunctionId() != functionId || mFunctions[i]->isMethod() != method)
        {
            continue;
        }
        mFunctions[i]->setHost(nullptr);
        if (replacement != nullptr)
        {
            replacement->setHost(this);
            mFunctions[i] = replacement;
        }
        else
        {
            mFunctions.erase(mFunctions.begin() + static_cast<long>(i));
        }
        return;
    }
    if (replacement != nullptr)
    {
        addFunction(*replacement);
    }
}

void CZyFunctionHost::detach(CZyFunctionBase& function)
{
    mFunctions.erase(std::remove(mFunctions.begin(), mFunctions.end(), &function), mFunctions.end());
}

CZyFunctionBase* CZyFunctionHost::getFunction(tZyUInt16 functionId) const
{
    for (CZyFunctionBase* f : mFunctions)
    {
        if (f->getFunctionId() == functionId)
        {
            return f;
        }
    }
    return nullptr;
}

CZyFunctionBase* CZyFunctionHost::getFunction(tZyUInt16 functionId, bool method) const
{
    for (CZyFunctionBase* f : mFunctions)
    {
        if (f->getFunctionId() == functionId && f->isMethod() == method)
        {
            return f;
        }
    }
    return nullptr;
}

tZyUInt16 CZyFunctionHost::getOwnDeviceId() const
{
    return mClient.getClientAddress();
}

tZyUInt32 CZyFunctionHost::getMostClientId() const
{
    return mClient.getClientId();
}

void CZyFunctionHost::transmit(CZyFunctionBase const& function, tZyUInt16 target, tZyUInt8 opType,
                               std::vector<tZyUInt8> const& payload, DSYSMOSTTypes::eTransmissionType type,
                               tZyUInt32 txControl)
{
    CZyBuffer buffer(static_cast<unsigned>(payload.size()));
    if (!payload.empty())
    {
        buffer.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    }
    DSYSMOSTTypes::MessageType const message(type, DSYSMOSTTypes::TransmissionVariant(1, txControl), target,
                                             mClient.getClientAddress(), answerFBlock(), answerInstance(),
                                             function.getFunctionId(), opType, 0, buffer);
    mClient.sendMessage(message);
}

void CZyFunctionHost::answerError(DSYSMOSTTypes::MessageType const& request, std::vector<tZyUInt8> const& error)
{
    std::vector<tZyUInt8> payload;
    tZyUInt8 op = ZyMOSTOp::ERROR;
    if (isAcknowledgedRequest(request.opType) && request.payload.getSize() >= 2)
    {
        op = ZyMOSTOp::ERRORACK;
        payload.push_back(request.payload.getData()[0]);
        payload.push_back(request.payload.getData()[1]);
    }
    payload.insert(payload.end(), error.begin(), error.end());
    CZyBuffer buffer(static_cast<unsigned>(payload.size()));
    buffer.copyTo(payload.data(), static_cast<unsigned>(payload.size()), 0);
    DSYSMOSTTypes::MessageType const message(
        DSYSMOSTTypes::TRANSMISSION_CONTROL, DSYSMOSTTypes::TransmissionVariant(1, 0), request.sourceAddress,
        mClient.getClientAddress(), answerFBlock(), answerInstance(), request.functionID, op, 0, buffer);
    mClient.sendMessage(message);
}

bool CZyFunctionHost::processMOSTMessage(DSYSMOSTTypes::MessageType const& message)
{
    if (DSYSMOSTTypes::isReport(message.opType))
    {
        return false;
    }
    mAnswerFBlockID = message.fblockID;
    mAnswerInstanceID = message.instanceID;
    if (message.functionID == NOTIFICATION_FUNCTION)
    {
        processNotificationRequest(message);
        notifyChanges();
        return true;
    }
    CZyFunctionBase* function = nullptr;
    CZyFunctionBase* first = nullptr;
    for (CZyFunctionBase* f : mFunctions)
    {
        if (f->getFunctionId() != message.functionID)
        {
            continue;
        }
        if (first == nullptr)
        {
            first = f;
        }
        if (f->acceptsOpType(message.opType))
        {
            function = f;
            break;
        }
    }
    if (first == nullptr)
    {
        answerError(message, {ZyMOSTError::FKTID_NOT_AVAILABLE});
        return true;
    }
    if (function == nullptr)
    {
        answerError(message, {ZyMOSTError::OPTYPE_NOT_AVAILABLE, message.opType});
        return true;
    }
    tZyUInt64 session = 0;
    int const kind = function->processRequest(message, session);
    if (kind >= 0)
    {
        CZyDeviceInfoEvent const event = {static_cast<tZyUInt32>(kind),
                                          message.functionID,
                                          session,
                                          message.sourceAddress,
                                          message.opType,
                                          function,
                                          &message};
        report(event);
    }
    notifyChanges();
    return true;
}

void CZyFunctionHost::processNotificationRequest(DSYSMOSTTypes::MessageType const& message)
{
    // Set: control (0 set all, 1 set functions, 2 clear all, 3 clear
    // functions), the requester's device address, the function ids.
    unsigned const size = message.payload.getSize();
    tZyUInt8 const* const data = message.payload.getData();
    if (message.opType != ZyMOSTOp::SET)
    {
        answerError(message, {ZyMOSTError::OPTYPE_NOT_AVAILABLE, message.opType});
        return;
    }
    if (size < 3 || (size - 3) % 2 != 0)
    {
        answerError(message, {ZyMOSTError::INVALID_LENGTH, 1});
        return;
    }
    tZyUInt8 const control = data[0];
    if (control > 3)
    {
        answerError(message, {ZyMOSTError::PARAMETER_WRONG, 1, control});
        return;
    }
    tZyUInt16 const device = readU16(data + 1);
    bool const set = control < 2;
    bool const all = control == 0 || control == 2;
    std::vector<CZyFunctionProperty*> chosen;
    for (CZyFunctionBase* f : mFunctions)
    {
        CZyFunctionProperty* const property = f->isMethod() ? nullptr : dynamic_cast<CZyFunctionProperty*>(f);
        if (property == nullptr)
        {
            continue;
        }
        bool listed = all;
        for (unsigned at = 3; !listed && at + 1 < size; at += 2)
        {
            listed = readU16(data + at) == f->getFunctionId();
        }
        if (listed)
        {
            chosen.push_back(property);
        }
    }
    for (CZyFunctionProperty* property : chosen)
    {
        if (!set)
        {
            property->removeNotification(device);
        }
        else if (property->addNotification(device))
        {
            // The new requester's first Status comes from the consumer.
            CZyDeviceInfoEvent const event = {
                KIND_AUTOSTATUS, property->getFunctionId(), 0, device, ZyMOSTOp::GET, property, &message};
            report(event);
        }
    }
}

void CZyFunctionHost::notifyChanges()
{
    for (CZyFunctionBase* f : mFunctions)
    {
        CZyFunctionProperty* const property = f->isMethod() ? nullptr : dynamic_cast<CZyFunctionProperty*>(f);
        if (property != nullptr && property->hasUseImplicitNotifications())
        {
            property->processNotification();
        }
    }
}

void CZyFunctionHost::reportEvent(tZyUInt32 reason)
{
    CZyDeviceInfoEvent const event = {reason, 0, 0, 0, 0, nullptr, nullptr};
    report(event);
}

void CZyFunctionHost::resetFunctions()
{
    for (CZyFunctionBase* f : mFunctions)
    {
        f->resetOnNetOff();
    }
}
