#include <most/ZyFunctionBase.hpp>

#include <most/ZyMOSTConfig.hpp>

CZyFunctionMethod::CZyFunctionMethod(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
    : CZyFunctionBase(config, functionId, opTypeMask), mMethodValue1(ZySystemConfig::getMOSTConfig().getMethodValue1()),
      mMethodValue2(ZySystemConfig::getMOSTConfig().getMethodValue2())
{
}

int CZyFunctionMethod::processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session)
{
    tZyUInt8 const op = message.opType;
    bool const acknowledged = op == ZyMOSTOp::STARTRESULTACK || op == ZyMOSTOp::STARTACK || op == ZyMOSTOp::ABORTACK;
    tZyUInt8 const errorOp = acknowledged ? ZyMOSTOp::ERRORACK : ZyMOSTOp::ERROR;
    unsigned const size = message.payload.getSize();
    tZyUInt16 handle = 0;
    if (acknowledged)
    {
        if (size < 2)
        {
            transmit(message.sourceAddress, ZyMOSTOp::ERROR, {ZyMOSTError::INVALID_LENGTH, 1});
            return -1;
        }
        handle = static_cast<tZyUInt16>(message.payload.getData()[0] << 8 | message.payload.getData()[1]);
    }
    session = sessionId(message.sourceAddress, handle);
    if (op == ZyMOSTOp::ABORT || op == ZyMOSTOp::ABORTACK)
    {
        abortSession(session);
        return KIND_ABORT;
    }
    // The request kind of each starting operation type; -1 for none.
    static int const kKinds[] = {KIND_START, -1, KIND_STARTRESULT, -1, -1, -1, KIND_STARTRESULTACK, -1, KIND_STARTACK};
    int const kind = op < sizeof kKinds / sizeof kKinds[0] ? kKinds[op] : -1;
    if (kind < 0)
    {
        return -1;
    }
    SSession fresh;
    fresh.sender = message.sourceAddress;
    fresh.handle = handle;
    std::vector<CZyParameterBase*> list;
    for (CZyParameterBase* p : mParameters)
    {
        fresh.parameters.push_back(p->clone());
        fresh.parameters.back()->setOwner(nullptr);
        list.push_back(fresh.parameters.back().get());
    }
    if (!readParameters(list, message, acknowledged ? 2u : 0u, errorOp, acknowledged, handle))
    {
        return -1;
    }
    // Sessions live until answered: requesters that never see an answer
    // must not grow them without bound.
    if (mSessions.size() >= MAX_SESSIONS && mSessions.count(session) == 0)
    {
        std::vector<tZyUInt8> busy;
        if (acknowledged)
        {
            busy.push_back(static_cast<tZyUInt8>(handle >> 8));
            busy.push_back(static_cast<tZyUInt8>(handle));
        }
        busy.push_back(ZyMOSTError::BUSY);
        transmit(message.sourceAddress, errorOp, busy);
        return -1;
    }
    mSessions[session] = std::move(fresh);
    return kind;
}

void CZyFunctionMethod::send(tZyUInt8 opType, tZyUInt64 session)
{
    auto const it = mSessions.find(session);
    std::vector<tZyUInt8> payload;
    tZyUInt16 target = getRoutingAddress();
    if (it != mSessions.end())
    {
        if (opType == ZyMOSTOp::ERRORACK || opType == ZyMOSTOp::PROCESSINGACK || opType == ZyMOSTOp::RESULTACK)
        {
            payload.push_back(static_cast<tZyUInt8>(it->second.handle >> 8));
            payload.push_back(static_cast<tZyUInt8>(it->second.handle));
        }
    }
    if (opType == ZyMOSTOp::ERROR || opType == ZyMOSTOp::ERRORACK)
    {
        errorPayload(payload);
    }
    else if (it != mSessions.end())
    {
        std::vector<CZyParameterBase*> list;
        for (std::unique_ptr<CZyParameterBase> const& p : it->second.parameters)
        {
            list.push_back(p.get());
        }
        writeParameters(list, payload);
    }
    else
    {
        writeParameters(mParameters, payload);
    }
    transmit(target, opType, payload);
    bool const ends = opType == ZyMOSTOp::RESULT || opType == ZyMOSTOp::RESULTACK || opType == ZyMOSTOp::ERROR ||
                      opType == ZyMOSTOp::ERRORACK;
    if (ends && it != mSessions.end())
    {
        abortSession(session);
    }
}

CZyFunctionMethod::SSession* CZyFunctionMethod::findSession(tZyUInt64 session)
{
    auto const it = mSessions.find(session);
    return it != mSessions.end() ? &it->second : nullptr;
}

CZyParameterBase* CZyFunctionMethod::getSessionParameter(tZyUInt64 session, std::size_t n)
{
    SSession* const s = findSession(session);
    return s != nullptr && n < s->parameters.size() ? s->parameters[n].get() : nullptr;
}

CZyParaStream const& CZyFunctionMethod::getSessionStream(tZyUInt64 session, std::size_t n)
{
    CZyParaStream const* const stream = dynamic_cast<CZyParaStream const*>(getSessionParameter(session, n));
    return stream != nullptr ? *stream : CZyParaStream::getDummy();
}

void CZyFunctionMethod::abortSession(tZyUInt64 session)
{
    auto const it = mSessions.find(session);
    if (it == mSessions.end())
    {
        return;
    }
    for (std::unique_ptr<CZyParameterBase> const& p : it->second.parameters)
    {
        p->invalidateData();
    }
    mSessions.erase(it);
}

void CZyFunctionMethod::abortAllSessions()
{
    while (!mSessions.empty())
    {
        abortSession(mSessions.begin()->first);
    }
}

void CZyFunctionMethod::resetOnNetOff()
{
    CZyFunctionBase::resetOnNetOff();
    abortAllSessions();
}

void CZyLogFuncMethodUnclassified::resetOnNetOff()
{
    CZyFunctionMethodUnclassified::resetOnNetOff();
    mBlockingCounter = 0;
}
