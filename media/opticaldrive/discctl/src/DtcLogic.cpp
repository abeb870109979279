#include <discctl/DtcLogic.hpp>

#include "NameTable.hpp"

#include <corekit/ZyByteStream.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_optdriveint_CGOptDriveIntErrorMemoryClient", "dtcLogic");

char const* const kReporter = "GOptDriveIntCtrl";
char const* const kResultNames[] = {"TEST_PASSED", "TEST_FAILED", "TEST_INACTIVE"};

struct SEntryDef
{
    char const* name;
    tZyUInt32 dtcId;
    tZyUInt16 param1;
    tZyUInt16 param2;
};

SEntryDef const kEntries[DtcLogic::eEntryCount] = {
    {"DVD_DISC_ERROR", 0x04B30005u, 1, 0},
    {"DVD_MECHANICAL_ERROR", 0x24B34002u, 1, 0},
    {"DVD_INITIALIZATION_ERROR", 0x04B37C03u, 1, 0},
    {"DVD_COMMUNICATION_ERROR", 0x24B37C04u, 1, 0},
};
} // namespace

DtcLogic::DtcLogic(IDtcReportSink& sink)
    : mSink(sink), mConnected(false), mLastMedium(MEDIUM_UNKNOWN), mLastDiscStatus(DISC_STATUS_UNKNOWN),
      mLastWorkerState(WORKER_CONNECTING), mFirstConnectionPending(true), mSwResetActive(false), mSwResetExpired(false),
      mTimerControl(TIMER_NOTHING)
{
    for (SEntry& e : mEntries)
    {
        e.flags = 0;
        e.result = TEST_INACTIVE;
    }
    CZyByteStream stream;
    stream << tZyUInt16(0x4227) << tZyUInt16(1) << tZyUInt8(0);
    mDiscEnvironment = stream;
}

tZyUInt32 DtcLogic::dtcId(EEntry entry)
{
    return kEntries[entry].dtcId;
}

char const* DtcLogic::resultName(tZyUInt32 result)
{
    return discctl::nameOf(kResultNames, result, "TEST_ABORT");
}

DtcLogic::ETimerControl DtcLogic::takeTimerControl()
{
    const ETimerControl control = mTimerControl;
    mTimerControl = TIMER_NOTHING;
    return control;
}

void DtcLogic::report(EEntry entry)
{
    const SEntryDef& def = kEntries[entry];
    const tZyUInt32 result = mEntries[entry].result;
    const bool withData = result == TEST_FAILED && entry == DVD_DISC_ERROR;
    mSink.setDTC(def.dtcId, result, withData ? mDiscEnvironment : mNoEnvironment, kReporter, def.param1, def.param2);
}

void DtcLogic::setResult(EEntry entry, tZyUInt32 result)
{
    const CZyTraceScope trace(sTrace);
    SEntry& e = mEntries[entry];
    char const* const name = kEntries[entry].name;
    trace.sendFormattedMessage(">> %s_TEST()", name);
    if (result != e.result)
    {
        if (result == TEST_INACTIVE)
        {
            e.flags |= kPostponed;
            trace.sendFormattedMessage(">> %s_TEST() : postpone 'TEST_INACTIVE' dtc test result", name);
            return;
        }
        e.flags &= tZyUInt8(~kPostponed);
        e.result = result;
        trace.sendFormattedMessage("<< %s_%s() [self-update, ErrorMemory '%s']", name, resultName(result),
                                   mConnected ? "AVAILABLE" : "NOT_AVAILABLE");
        if (mConnected)
        {
            report(entry);
        }
        return;
    }
    if (e.result != TEST_INACTIVE && (e.flags & kPostponed) != 0)
    {
        e.flags &= tZyUInt8(~kPostponed);
        trace.sendFormattedMessage(">> %s_TEST() : test result '%s', invalidate postponed 'TEST_INACTIVE'", name,
                                   resultName(result));
    }
}

void DtcLogic::decideCommunication()
{
    tZyUInt32 result = TEST_INACTIVE;
    if (mLastWorkerState == WORKER_NOT_CONNECTED || (mSwResetActive && mSwResetExpired))
    {
        result = TEST_FAILED;
    }
    else if (mLastWorkerState == WORKER_CONNECTED && !mSwResetActive)
    {
        result = TEST_PASSED;
    }
    setResult(DVD_COMMUNICATION_ERROR, result);
}

void DtcLogic::onDiscType(tZyUInt32 medium)
{
    mLastMedium = medium;
    CZyTraceScope(sTrace).sendFormattedMessage(">>> DiscType: %s", discctl::toString(EMedium(medium)));
    setResult(DVD_DISC_ERROR, medium == MEDIUM_INVALID   ? TEST_FAILED
                              : medium == MEDIUM_UNKNOWN ? TEST_INACTIVE
                                                         : TEST_PASSED);
}

void DtcLogic::onDiscStatus(tZyUInt32 status)
{
    mLastDiscStatus = status;
    CZyTraceScope(sTrace).sendFormattedMessage(">>> DiscStatus: %s", discctl::toString(EDiscStatus(status)));
    tZyUInt32 result = TEST_PASSED;
    if (status == DISC_STATUS_LOAD_EJECT_FAILURE)
    {
        result = TEST_FAILED;
    }
    else if (status == DISC_STATUS_UNKNOWN || status == DISC_STATUS_INITIALISING)
    {
        result = TEST_INACTIVE;
    }
    setResult(DVD_MECHANICAL_ERROR, result);
}

void DtcLogic::onWorkerState(tZyUInt32 state)
{
    mLastWorkerState = state;
    CZyTraceScope(sTrace).sendFormattedMessage(">>> DriveIntCtrl: %s", discctl::toString(EWorkerState(state)));
    if (state == WORKER_CONNECTED)
    {
        if (mFirstConnectionPending)
        {
            mFirstConnectionPending = false;
            setResult(DVD_INITIALIZATION_ERROR, TEST_PASSED);
        }
        decideCommunication();
    }
    else if (state == WORKER_NOT_CONNECTED)
    {
        if (mFirstConnectionPending)
        {
            mFirstConnectionPending = false;
            setResult(DVD_INITIALIZATION_ERROR, TEST_FAILED);
            return;
        }
        if (mSwResetActive)
        {
            mSwResetActive = false;
            if (!mSwResetExpired)
            {
                mTimerControl = TIMER_STOP;
            }
        }
        decideCommunication();
    }
}

void DtcLogic::onErrorCode(tZyUInt32 code)
{
    const CZyTraceScope trace(sTrace);
    if (code == ERROR_SW_RESET && !mSwResetActive)
    {
        mSwResetActive = true;
        mSwResetExpired = false;
        mTimerControl = TIMER_START;
    }
    else if (code == ERROR_NONE && mSwResetActive)
    {
        mSwResetActive = false;
        if (!mSwResetExpired)
        {
            mTimerControl = TIMER_STOP;
        }
    }
    else
    {
        trace.sendFormattedMessage(">>> ErrorCode %i : ignore...", int(code));
        return;
    }
    trace.sendFormattedMessage(">>> ErrorCode %i, swResetActive=%s", int(code), mSwResetActive ? "true" : "false");
    decideCommunication();
}

void DtcLogic::onTimerExpired()
{
    const CZyTraceScope trace(sTrace);
    if (mSwResetActive && !mSwResetExpired)
    {
        trace.sendWarning("DVD software reset timer expired!");
        mSwResetExpired = true;
        mTimerControl = TIMER_NOTHING;
        decideCommunication();
        return;
    }
    trace.sendWarning("Ignore DVD software reset timer expiration report!");
}

void DtcLogic::onErrorMemoryConnected()
{
    const CZyTraceScope trace(sTrace);
    mConnected = true;
    for (int i = 0; i < eEntryCount; ++i)
    {
        SEntry& e = mEntries[i];
        if ((e.flags & kPostponed) != 0)
        {
            trace.sendFormattedMessage(">> %s() : ErrorMemory connected, set postponed dtc test result",
                                       kEntries[i].name);
            e.result = TEST_INACTIVE;
            e.flags &= tZyUInt8(~kPostponed);
        }
        trace.sendFormattedMessage("<< %s_%s() [ErrorMemory connected]", kEntries[i].name, resultName(e.result));
        report(EEntry(i));
    }
}

void DtcLogic::explicitTest(tZyUInt32 const* dtcIds, tZyUInt32 count)
{
    const CZyTraceScope trace(sTrace);
    trace.sendFormattedMessage("Requested to test %i dtcs", int(count));
    for (tZyUInt32 n = count; n > 0; --n)
    {
        for (int i = 0; i < eEntryCount; ++i)
        {
            if (kEntries[i].dtcId != dtcIds[n - 1])
            {
                continue;
            }
            SEntry& e = mEntries[i];
            if ((e.flags & kPostponed) != 0)
            {
                trace.sendFormattedMessage(">> %s() : explicit test is requested, set postponed dtc test result",
                                           kEntries[i].name);
                e.result = TEST_INACTIVE;
                e.flags &= tZyUInt8(~kPostponed);
            }
            trace.sendFormattedMessage("<< %s_%s() [explicit test]", kEntries[i].name, resultName(e.result));
            report(EEntry(i));
        }
    }
}
