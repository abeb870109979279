#include <sqlstore_client/DmsEvents.hpp>
#include <sqlstore_client/DmsListeners.hpp>

namespace NDmsFacadeDSI
{
namespace
{
bool isFor(void const* self, void const* target)
{
    return self != nullptr && self == target;
}
} // namespace

bool CDmsConnectionEvent::cancel(void const* target)
{
    if (isFor(mListener, target))
    {
        mListener = nullptr;
        return true;
    }
    return false;
}

void CDSYSComponentConnectedEvent::dispatch()
{
    if (mListener != nullptr)
    {
        mListener->componentConnected();
    }
    delete this;
}

void CDSYSComponentDisconnectedEvent::dispatch()
{
    if (mListener != nullptr)
    {
        mListener->componentDisconnected();
    }
    delete this;
}

void CDSYSComponentConnectedAgainEvent::dispatch()
{
    if (mListener != nullptr)
    {
        mListener->componentConnectedAgain();
    }
    delete this;
}

CDSYSDmsSqlNotificationEvent::CDSYSDmsSqlNotificationEvent(IDSYSDmsSqlNotificationConsumer* consumer,
                                                           DSYSDmsTypes::SDmsResult const& result,
                                                           CZyBuffer const& recordset, CZyBuffer const& vector,
                                                           tZyInt32 firstValue, tZyInt32 secondValue,
                                                           tZyInt32 sequenceNr, DSYSDmsSql::UpdateIdEnum updateId,
                                                           CZyBuffer const& paramsOut, CZyString const& tableName,
                                                           DSYSDmsSql::eTableState tableState, tZyInt32 lastValue)
    : mConsumer(consumer), mResult(result), mRecordset(recordset), mVector(vector), mFirstValue(firstValue),
      mLastValue(lastValue), mSecondValue(secondValue), mSequenceNr(sequenceNr), mUpdateId(updateId),
      mParamsOut(paramsOut), mTableName(tableName), mTableState(tableState), mFailure(false)
{
}

void CDSYSDmsSqlNotificationEvent::dispatch()
{
    if (mConsumer != nullptr)
    {
        mConsumer->processEvent(*this);
    }
    delete this;
}

bool CDSYSDmsSqlNotificationEvent::cancel(void const* target)
{
    if (isFor(mConsumer, target))
    {
        mConsumer = nullptr;
        return true;
    }
    return false;
}

CDmsResult CDSYSDmsSqlNotificationEvent::getResult() const
{
    return CDmsResult(mResult.code, mResult.message);
}

CDmsRecordset CDSYSDmsSqlNotificationEvent::getRecordset() const
{
    return CDmsRecordset(CDmsRecordsetImpl::create(mRecordset));
}

CDmsVarRow CDSYSDmsSqlNotificationEvent::getVector() const
{
    return mVector.getSize() == 0 ? CDmsVarRow(EMPTY_VAR_ROW) : CDmsVarRow(CDmsVarRowImpl::create(mVector));
}

CDmsVarTable CDSYSDmsSqlNotificationEvent::getParamsOut() const
{
    return mParamsOut.getSize() == 0 ? CDmsVarTable(EMPTY_VAR_TABLE)
                                     : CDmsVarTable(CDmsVarTableImpl::create(mParamsOut));
}

CDSYSDmsAdministrationNotificationEvent::CDSYSDmsAdministrationNotificationEvent(
    IDSYSDmsAdministrationNotificationConsumer* consumer, DSYSDmsTypes::SDmsResult const& result, tZyInt32 sequenceNr,
    DSYSDmsAdministration::UpdateIdEnum updateId, tZyInt32 intValue, DSYSDmsAdministration::DMSState databaseState,
    CZyString const& text, bool corruptionHandling)
    : mConsumer(consumer), mResult(result), mSequenceNr(sequenceNr), mUpdateId(updateId), mIntValue(intValue),
      mValue64(0), mDatabaseState(databaseState), mText(text), mCorruptionHandling(corruptionHandling)
{
}

CDSYSDmsAdministrationNotificationEvent::CDSYSDmsAdministrationNotificationEvent(
    IDSYSDmsAdministrationNotificationConsumer* consumer, DSYSDmsTypes::SDmsResult const& result, tZyInt32 sequenceNr,
    DSYSDmsAdministration::UpdateIdEnum updateId, tZyInt64 value64, CZyString const& text, bool corruptionHandling)
    : mConsumer(consumer), mResult(result), mSequenceNr(sequenceNr), mUpdateId(updateId), mIntValue(0),
      mValue64(value64), mDatabaseState(DSYSDmsAdministration::DMSState3), mText(text),
      mCorruptionHandling(corruptionHandling)
{
}

void CDSYSDmsAdministrationNotificationEvent::dispatch()
{
    if (mConsumer != nullptr)
    {
        mConsumer->processEvent(*this);
    }
    delete this;
}

bool CDSYSDmsAdministrationNotificationEvent::cancel(void const* target)
{
    if (isFor(mConsumer, target))
    {
        mConsumer = nullptr;
        return true;
    }
    return false;
}

CDmsResult CDSYSDmsAdministrationNotificationEvent::getResult() const
{
    return CDmsResult(mResult.code, mResult.message);
}

CDSYSOnOffNotificationEvent::CDSYSOnOffNotificationEvent(IDSYSOnOffNotificationConsumer* consumer, tZyInt32 sequenceNr,
                                                         DSYSOnOff::UpdateIdEnum updateId, CZyString const& text,
                                                         tZyUInt32 majorVersion, tZyUInt32 minorVersion, bool ok,
                                                         tZyUInt32 stateNumber)
    : mConsumer(consumer), mSequenceNr(sequenceNr), mUpdateId(updateId), mText(text), mMajorVersion(majorVersion),
      mMinorVersion(minorVersion), mOk(ok), mStateNumber(stateNumber)
{
}

void CDSYSOnOffNotificationEvent::dispatch()
{
    if (mConsumer != nullptr)
    {
        mConsumer->processEvent(*this);
    }
    delete this;
}

bool CDSYSOnOffNotificationEvent::cancel(void const* target)
{
    if (isFor(mConsumer, target))
    {
        mConsumer = nullptr;
        return true;
    }
    return false;
}
} // namespace NDmsFacadeDSI
