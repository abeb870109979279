/*
 * Carries answers, attribute values and connection changes to their receivers on the thread that
 * runs the dispatcher. Each event keeps a plain pointer to one receiver and its payload in members
 * of its own, so it outlives the callback in which it was made. Dispatching a notification event
 * hands the event itself to processEvent, where the consumer looks at the update id first and then
 * at the getters that belong to it. A receiver that goes away must have its queued events
 * cancelled, since the pointers own nothing.
 */
#ifndef SQLSTORE_CLIENT_DMSEVENTS_HPP
#define SQLSTORE_CLIENT_DMSEVENTS_HPP

// The events the per-role proxies queue on the dispatcher, and the consumer
// interfaces that receive the notification events.
#include <sqlstore_client/DmsDispatcher.hpp>

#include <interfaces/DSYSDmsAdministration.hpp>
#include <interfaces/DSYSDmsSql.hpp>
#include <interfaces/DSYSOnOff.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>

#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

namespace NDmsFacadeDSI
{
class IDmsConnectionListener;
class CDSYSDmsSqlNotificationEvent;
class CDSYSDmsAdministrationNotificationEvent;
class CDSYSOnOffNotificationEvent;

class IDSYSDmsSqlNotificationConsumer
{
public:
    virtual ~IDSYSDmsSqlNotificationConsumer() {}
    // The event is deleted once it was dispatched, so a consumer takes what it needs during the
    // call and keeps no reference to it.
    virtual void processEvent(CDSYSDmsSqlNotificationEvent const& event) = 0;
};

class IDSYSDmsAdministrationNotificationConsumer
{
public:
    virtual ~IDSYSDmsAdministrationNotificationConsumer() {}
    virtual void processEvent(CDSYSDmsAdministrationNotificationEvent const& event) = 0;
};

class IDSYSOnOffNotificationConsumer
{
public:
    virtual ~IDSYSOnOffNotificationConsumer() {}
    virtual void processEvent(CDSYSOnOffNotificationEvent const& event) = 0;
};

// An event for one connection listener.
class CDmsConnectionEvent : public IDmsDispatch
{
public:
    // The target is an untyped address, so it must come from an IDmsConnectionListener pointer:
    // another base of the same object can lie at a different address and would not match.
    bool cancel(void const* target) override;

protected:
    explicit CDmsConnectionEvent(IDmsConnectionListener* listener) : mListener(listener) {}
    IDmsConnectionListener* mListener;
};

class CDSYSComponentConnectedEvent : public CDmsConnectionEvent
{
public:
    explicit CDSYSComponentConnectedEvent(IDmsConnectionListener* listener) : CDmsConnectionEvent(listener) {}
    void dispatch() override;
};

class CDSYSComponentDisconnectedEvent : public CDmsConnectionEvent
{
public:
    explicit CDSYSComponentDisconnectedEvent(IDmsConnectionListener* listener) : CDmsConnectionEvent(listener) {}
    void dispatch() override;
};

// The re-announcement of a standing connection, delivered like the others.
class CDSYSComponentConnectedAgainEvent : public CDmsConnectionEvent
{
public:
    explicit CDSYSComponentConnectedAgainEvent(IDmsConnectionListener* listener) : CDmsConnectionEvent(listener) {}
    void dispatch() override;
};

class CDSYSDmsSqlNotificationEvent : public IDmsDispatch
{
public:
    // One constructor serves select, execute, user procedure and table change alike; the update id
    // tells which fields count. A select uses recordset, firstValue for the requested info and
    // lastValue for the complete size, an execute uses vector and secondValue for the updated
    // records, a table change uses tableName and tableState. Four arguments share one integer
    // type, and lastValue stands at the end, so a swapped pair still compiles.
    CDSYSDmsSqlNotificationEvent(IDSYSDmsSqlNotificationConsumer* consumer, DSYSDmsTypes::SDmsResult const& result,
                                 CZyBuffer const& recordset, CZyBuffer const& vector, tZyInt32 firstValue,
                                 tZyInt32 secondValue, tZyInt32 sequenceNr, DSYSDmsSql::UpdateIdEnum updateId,
                                 CZyBuffer const& paramsOut, CZyString const& tableName,
                                 DSYSDmsSql::eTableState tableState, tZyInt32 lastValue);
    void dispatch() override;
    bool cancel(void const* target) override;

    // The four getters from here on return values and not references, so a consumer that needs one
    // twice keeps it in a local.
    CDmsResult getResult() const;
    CDmsRecordset getRecordset() const;
    CDmsVarRow getVector() const;
    CDmsVarTable getParamsOut() const;
    tZyInt32 getFirstValue() const { return mFirstValue; }
    tZyInt32 getLastValue() const { return mLastValue; }
    tZyInt32 getSecondValue() const { return mSecondValue; }
    tZyInt32 getSequenceNr() const { return mSequenceNr; }
    DSYSDmsSql::UpdateIdEnum getUpdateId() const { return mUpdateId; }
    CZyString const& getTableName() const { return mTableName; }
    DSYSDmsSql::eTableState getTableState() const { return mTableState; }
    // A busy or error answer the library made in place of the response.
    bool isFailure() const { return mFailure; }
    // The constructor takes no failure flag, so this is called before the event goes to the
    // dispatcher, which owns it from then on.
    void markFailure() { mFailure = true; }

private:
    IDSYSDmsSqlNotificationConsumer* mConsumer;
    DSYSDmsTypes::SDmsResult mResult;
    // Recordset, vector and output parameters stay raw buffers here; the getters turn them into
    // value types on the reader's side.
    CZyBuffer mRecordset;
    CZyBuffer mVector;
    tZyInt32 mFirstValue;
    tZyInt32 mLastValue;
    tZyInt32 mSecondValue;
    tZyInt32 mSequenceNr;
    DSYSDmsSql::UpdateIdEnum mUpdateId;
    CZyBuffer mParamsOut;
    CZyString mTableName;
    DSYSDmsSql::eTableState mTableState;
    bool mFailure;
};

class CDSYSDmsAdministrationNotificationEvent : public IDmsDispatch
{
public:
    // For answers with a 32-bit value or none, and for attribute updates; the eight arguments,
    // against seven below, select this overload.
    CDSYSDmsAdministrationNotificationEvent(IDSYSDmsAdministrationNotificationConsumer* consumer,
                                            DSYSDmsTypes::SDmsResult const& result, tZyInt32 sequenceNr,
                                            DSYSDmsAdministration::UpdateIdEnum updateId, tZyInt32 intValue,
                                            DSYSDmsAdministration::DMSState databaseState, CZyString const& text,
                                            bool corruptionHandling);
    // The two 64-bit responses; the database state is 3.
    CDSYSDmsAdministrationNotificationEvent(IDSYSDmsAdministrationNotificationConsumer* consumer,
                                            DSYSDmsTypes::SDmsResult const& result, tZyInt32 sequenceNr,
                                            DSYSDmsAdministration::UpdateIdEnum updateId, tZyInt64 value64,
                                            CZyString const& text, bool corruptionHandling);
    void dispatch() override;
    bool cancel(void const* target) override;

    CDmsResult getResult() const;
    tZyInt32 getSequenceNr() const { return mSequenceNr; }
    DSYSDmsAdministration::UpdateIdEnum getUpdateId() const { return mUpdateId; }
    tZyInt32 getIntValue() const { return mIntValue; }
    // Filled for the memory high water and memory used answers; the memory release answer is read
    // from getIntValue.
    tZyInt64 getValue64() const { return mValue64; }
    DSYSDmsAdministration::DMSState getDatabaseState() const { return mDatabaseState; }
    CZyString const& getText() const { return mText; }
    bool getCorruptionHandling() const { return mCorruptionHandling; }

private:
    IDSYSDmsAdministrationNotificationConsumer* mConsumer;
    DSYSDmsTypes::SDmsResult mResult;
    tZyInt32 mSequenceNr;
    DSYSDmsAdministration::UpdateIdEnum mUpdateId;
    tZyInt32 mIntValue;
    tZyInt64 mValue64;
    DSYSDmsAdministration::DMSState mDatabaseState;
    CZyString mText;
    bool mCorruptionHandling;
};

class CDSYSOnOffNotificationEvent : public IDmsDispatch
{
public:
    // stateNumber matters only for currentOperatingState events; the others can leave it at 0,
    // which no real state has since numbering starts at 1.
    CDSYSOnOffNotificationEvent(IDSYSOnOffNotificationConsumer* consumer, tZyInt32 sequenceNr,
                                DSYSOnOff::UpdateIdEnum updateId, CZyString const& text, tZyUInt32 majorVersion,
                                tZyUInt32 minorVersion, bool ok, tZyUInt32 stateNumber = 0);
    void dispatch() override;
    bool cancel(void const* target) override;

    tZyInt32 getSequenceNr() const { return mSequenceNr; }
    DSYSOnOff::UpdateIdEnum getUpdateId() const { return mUpdateId; }
    CZyString const& getText() const { return mText; }
    tZyUInt32 getMajorVersion() const { return mMajorVersion; }
    tZyUInt32 getMinorVersion() const { return mMinorVersion; }
    bool getOk() const { return mOk; }
    // Of an operating state: its number at the proxy (1 for the first).
    tZyUInt32 getStateNumber() const { return mStateNumber; }

private:
    IDSYSOnOffNotificationConsumer* mConsumer;
    tZyInt32 mSequenceNr;
    DSYSOnOff::UpdateIdEnum mUpdateId;
    CZyString mText;
    tZyUInt32 mMajorVersion;
    tZyUInt32 mMinorVersion;
    bool mOk;
    tZyUInt32 mStateNumber;
};
} // namespace NDmsFacadeDSI

#endif
