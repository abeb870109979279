// The four trouble codes of the optical drive, decided from the drive
// worker's reports, and the software-reset supervision that turns a reset
// lasting too long into a communication error. Reports leave through a sink,
// the error memory's proxy in the program.
#pragma once

#include <discctl/WorkerTypes.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

class IDtcReportSink
{
public:
    virtual ~IDtcReportSink() {}
    virtual void setDTC(tZyUInt32 dtcId, tZyUInt32 testResult, CZyBuffer const& environment, char const* reporter,
                        tZyUInt16 param1, tZyUInt16 param2) = 0;
};

class DtcLogic
{
public:
    enum ETestResult : tZyUInt32
    {
        TEST_PASSED = 0,
        TEST_FAILED = 1,
        TEST_INACTIVE = 2
    };
    enum EEntry
    {
        DVD_DISC_ERROR = 0,
        DVD_MECHANICAL_ERROR = 1,
        DVD_INITIALIZATION_ERROR = 2,
        DVD_COMMUNICATION_ERROR = 3,
        eEntryCount = 4
    };
    enum ETimerControl
    {
        TIMER_START = 0,
        TIMER_STOP = 1,
        TIMER_NOTHING = 2
    };

    static tZyUInt32 const kSwResetTimeoutMs = 30000;

    explicit DtcLogic(IDtcReportSink& sink);

    void onWorkerState(tZyUInt32 state);
    void onDiscType(tZyUInt32 medium);
    void onDiscStatus(tZyUInt32 status);
    void onErrorCode(tZyUInt32 code);
    void onTimerExpired();
    void onErrorMemoryConnected();
    void onErrorMemoryDisconnected() { mConnected = false; }
    void explicitTest(tZyUInt32 const* dtcIds, tZyUInt32 count);

    // What the owner does with the software-reset timer; reading it resets
    // it to TIMER_NOTHING.
    ETimerControl takeTimerControl();

    tZyUInt32 result(EEntry entry) const { return mEntries[entry].result; }
    bool isPostponed(EEntry entry) const { return (mEntries[entry].flags & kPostponed) != 0; }
    static tZyUInt32 dtcId(EEntry entry);
    // "TEST_ABORT" for values out of the set.
    static char const* resultName(tZyUInt32 result);

private:
    static tZyUInt8 const kPostponed = 1;

    struct SEntry
    {
        tZyUInt8 flags;
        tZyUInt32 result;
    };

    void setResult(EEntry entry, tZyUInt32 result);
    void report(EEntry entry);
    void decideCommunication();

    IDtcReportSink& mSink;
    SEntry mEntries[eEntryCount];
    CZyBuffer mDiscEnvironment;
    CZyBuffer mNoEnvironment;
    bool mConnected;
    tZyUInt32 mLastMedium;
    tZyUInt32 mLastDiscStatus;
    tZyUInt32 mLastWorkerState;
    bool mFirstConnectionPending;
    bool mSwResetActive;
    bool mSwResetExpired;
    ETimerControl mTimerControl;
};
