#include <most_netmgmt/GSystemAvailScanner.hpp>

#include <most_netmgmt/GDeviceNetworkMasterController.hpp>
#include <most_netmgmt/GDeviceScanner.hpp>
#include <most_netmgmt/GMOSTSystemAvailEvent.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <new>

using DSYSMOSTTypes::MessageType;

namespace
{
CZyTraceScopeDef sTrace("sys_most_mss_CGSystemAvailScanner", "debug");

constexpr tZyUInt8 kNetBlock = 0x01;
constexpr tZyUInt16 kFBlockIDs = 0x012;
constexpr tZyUInt8 kOpGet = 0x1;
constexpr tZyUInt8 kOpStatus = 0xC;
constexpr tZyUInt8 kOpError = 0xF;
constexpr tZyUInt8 kNotAvailable = 0x41;

CZyTraceScope trace()
{
    return CZyTraceScope(sTrace);
}

// The table's first entry at or after the address.
std::vector<CGSystemAvailScanner::SAvailDeviceEntry>::iterator
lowerBound(std::vector<CGSystemAvailScanner::SAvailDeviceEntry>& devices, tZyUInt16 address)
{
    return std::lower_bound(devices.begin(), devices.end(), address,
                            [](CGSystemAvailScanner::SAvailDeviceEntry const& e, tZyUInt16 a)
                            { return e.address < a; });
}
} // namespace

CGSystemAvailScanner::CGSystemAvailScanner(CGDeviceScanner const& scanner, CGMostSubsystemConfig const& config,
                                           IGDeviceScannerOwner& sender, CGDeviceNetworkMasterController* controller)
    : mScanner(scanner), mConfig(config), mSender(sender), mpController(controller),
      mPeriod(config.getAvailabilityScanPeriod()), mScanTimer(*this, "SYSAVAIL::ScanTimer"),
      mAnswerTimer(*this, "SYSAVAIL::AnswerTimer")
{
    mRequest.transmissionType = DSYSMOSTTypes::eTransmissionType(0);
    mRequest.targetAddress = 0x0000;
    mRequest.sourceAddress = 0;
    mRequest.fblockID = kNetBlock;
    mRequest.instanceID = 0x00;
    mRequest.functionID = kFBlockIDs;
    mRequest.opType = kOpGet;
    trace().sendMessage("SYSAVAIL::CGSystemAvailScanner ->STATE_IDLE");
}

void CGSystemAvailScanner::post(tZyUInt32 result)
{
    CGMOSTSystemAvailEvent* const event = new (std::nothrow) CGMOSTSystemAvailEvent(result);
    if (event == nullptr)
    {
        doCheapAssert(279, "CGSystemAvailScanner.cpp");
        return;
    }
    event->send();
}

void CGSystemAvailScanner::restartScanTimer()
{
    mScanTimer.stop();
    mScanTimer.start(mPeriod, CZyTimer::CONTINUOUSLY);
}

void CGSystemAvailScanner::reset()
{
    mPeriod = mConfig.getAvailabilityScanPeriod();
    mScanTimer.stop();
    mAnswerTimer.stop();
    mState = STATE_IDLE;
    post(0);
    mIgnoredKeys.clear();
}

void CGSystemAvailScanner::onMprChanged()
{
    trace().sendFormattedMessage("SYSAVAIL::onMprChanged state %d", static_cast<int>(mState));
    mPeriod = mConfig.getAvailabilityScanPeriod();
    mIgnoredKeys.clear();
    if (mState != STATE_IDLE)
    {
        mState = STATE_SCANNING;
        restartScanTimer();
    }
}

void CGSystemAvailScanner::onMostCommunicationState(tZyUInt32 state)
{
    trace().sendFormattedMessage("SYSAVAIL::onMostCommunicationState %02X timeout: %d",
                                 static_cast<unsigned>(state & 0xFF), static_cast<int>(mPeriod));
    switch (state)
    {
    case 0:
        reset();
        return;
    case 2:
        mAnswerTimer.stop();
        break;
    case 1:
    case 3:
    case 4:
        break;
    default:
        return;
    }
    if (mpController != nullptr)
    {
        mpController->publishSystemAvailability();
    }
    mState = STATE_SCANNING;
    restartScanTimer();
}

void CGSystemAvailScanner::onIgnoredFblockKey(tZyUInt16 device, tZyUInt16 fblockKey)
{
    trace().sendFormattedMessage("SYSAVAIL::onIgnoredFblockKey() Ignoring fblockKey %04X (d:%04X)!",
                                 static_cast<unsigned>(fblockKey), static_cast<unsigned>(device));
    mIgnoredKeys.insert(fblockKey, device);
}

void CGSystemAvailScanner::processEvent(CZyTimerEvent const& event)
{
    CZyTimer const* const timer = event.getTimer();
    if (timer == &mScanTimer)
    {
        mPeriod = LATER_PERIOD_MS;
        scan();
    }
    else if (timer == &mAnswerTimer)
    {
        onWaitForAnswerTimeout();
    }
}

// One cycle.

void CGSystemAvailScanner::scan()
{
    if (mState != STATE_SCANNING)
    {
        return;
    }
    mDevices.clear();
    for (unsigned p = 0; p < 256; ++p)
    {
        CGDeviceScanner::SDeviceRecord const& r = mScanner.getDevice(static_cast<tZyUInt8>(p));
        if (r.deviceAddress == CGDeviceScanner::MASTER_ADDRESS || r.queryCount <= 0)
        {
            continue;
        }
        // A conflicting device, an empty list or none at all: nothing to
        // compare this cycle.
        if (mScanner.isIgnoredDevice(r.deviceAddress) || !r.answered || r.keys.empty())
        {
            abortScan(r.deviceAddress, p, static_cast<unsigned>(r.keys.size()), true, r.answered);
            return;
        }
        auto const at = lowerBound(mDevices, r.deviceAddress);
        if (at != mDevices.end() && at->address == r.deviceAddress)
        {
            continue;
        }
        SAvailDeviceEntry entry;
        entry.address = r.deviceAddress;
        entry.expectedKeys.assign(r.keys.begin(), r.keys.end());
        mDevices.insert(at, std::move(entry));
    }
    for (SAvailDeviceEntry const& e : mDevices)
    {
        mRequest.targetAddress = e.address;
        mSender.sendToNetwork(mRequest);
    }
    mAnswerTimer.start(ANSWER_TIME_MS, 1);
}

void CGSystemAvailScanner::abortScan(tZyUInt16 address, unsigned index, unsigned keys, bool queried, bool received)
{
    trace().sendFormattedMessage("SYSAVAIL::scan dev: 0x%04X, idx: %d, fbsize %d, queried=%s, received=%s",
                                 static_cast<unsigned>(address), static_cast<int>(index), static_cast<int>(keys),
                                 queried ? "true" : "false", received ? "true" : "false");
    mDa = 0;
    mFa = 0;
    post(0);
    onScanCompleted();
    // Until an MPR or a communication-state change starts it again.
    mScanTimer.stop();
    mAnswerTimer.stop();
}

CGSystemAvailScanner::SAvailDeviceEntry* CGSystemAvailScanner::findEntry(tZyUInt16 address)
{
    auto const at = lowerBound(mDevices, address);
    return at != mDevices.end() && at->address == address ? &*at : nullptr;
}

void CGSystemAvailScanner::onNetBlockMsg(MessageType const& message)
{
    trace().sendMessage("SYSAVAIL::onNetBlockMsg() ");
    if (message.functionID != kFBlockIDs)
    {
        return;
    }
    switch (message.opType)
    {
    case kOpStatus:
        if (mState == STATE_SCANNING)
        {
            onFBlockIDStatus(message);
        }
        break;
    case kOpError:
        if (mState == STATE_SCANNING)
        {
            onFBlockIDError(message);
        }
        break;
    case kOpGet:
        onFBlockIDTxStatus(message);
        break;
    default:
        break;
    }
}

void CGSystemAvailScanner::onFBlockIDStatus(MessageType const& message)
{
    SAvailDeviceEntry* const entry = findEntry(message.sourceAddress);
    if (entry == nullptr)
    {
        return;
    }
    entry->answered = true;
    size_t const length = message.payload.getSize();
    if (length % 2 != 0)
    {
        return;
    }
    tZyUInt8 const* const data = message.payload.getData();
    for (size_t i = 0; i + 1 < length; i += 2)
    {
        tZyUInt16 const key = static_cast<tZyUInt16>(data[i] << 8 | data[i + 1]);
        entry->answeredKeys.insert(std::upper_bound(entry->answeredKeys.begin(), entry->answeredKeys.end(), key), key);
    }
}

void CGSystemAvailScanner::onFBlockIDError(MessageType const& message)
{
    SAvailDeviceEntry* const entry = findEntry(message.sourceAddress);
    if (entry == nullptr)
    {
        return;
    }
    tZyUInt8 const first = message.payload.getSize() > 0 ? message.payload.getData()[0] : 0;
    entry->errorReceived = true;
    // An error without data is not the temporary one.
    entry->error41Only = message.payload.getSize() > 0 && first == kNotAvailable;
    trace().sendFormattedMessage("SYSAVAIL::onMsgImplFBlockIDError - 0x%04X err 0x%02X",
                                 static_cast<unsigned>(message.sourceAddress), static_cast<unsigned>(first));
}

void CGSystemAvailScanner::onFBlockIDTxStatus(MessageType const& message)
{
    tZyUInt32 const info = DSYSMOSTTypes::getRXTransmissionInfo(message);
    if (info < 4 || info > 9)
    {
        trace().sendWarning("SYSAVAIL::onMsgFBlockIDTxStatus()  Ignoring message with unknown TransmissionInfo !");
    }
}

void CGSystemAvailScanner::onWaitForAnswerTimeout()
{
    if (mState != STATE_SCANNING)
    {
        return;
    }
    trace().sendMessage("SYSAVAIL::onWaitForAnswerTimeout");
    compareList();
    onScanCompleted();
}

void CGSystemAvailScanner::compareList()
{
    bool different = false;
    bool errorSeen = false;
    bool all41 = true;
    bool failed = false;
    for (SAvailDeviceEntry const& e : mDevices)
    {
        if (!e.answered && !e.errorReceived)
        {
            trace().sendFormattedMessage("SYSAVAIL::compareList one node not answered dev: 0x%04X",
                                         static_cast<unsigned>(e.address));
            failed = true;
            break;
        }
        if (e.errorReceived)
        {
            errorSeen = true;
            all41 = all41 && e.error41Only;
            trace().sendFormattedMessage("SYSAVAIL::compareList ErrorReceived (%s) dev: 0x%04X",
                                         e.error41Only ? "0x41" : "other", static_cast<unsigned>(e.address));
        }
        if (!different)
        {
            different = compareDeviceLists(e);
        }
    }
    if (!failed && !errorSeen)
    {
        mDa = 1;
        mFa = different ? 0 : 1;
    }
    else if (!failed && all41)
    {
        mDa = 0;
        mFa = 0;
    }
    else
    {
        mDa = 2;
        mFa = 0;
    }
    post(getResult());
}

bool CGSystemAvailScanner::compareDeviceLists(SAvailDeviceEntry const& entry) const
{
    if (entry.answeredKeys.size() != entry.expectedKeys.size())
    {
        return true;
    }
    bool differ = false;
    for (size_t i = 0; i < entry.answeredKeys.size(); ++i)
    {
        // Only the FBlock ids: a node may have changed an instance.
        if ((entry.answeredKeys[i] >> 8) != (entry.expectedKeys[i] >> 8))
        {
            trace().sendFormattedMessage("SYSAVAIL::compareList difference avail different sizes! Dev: 0x%04X",
                                         static_cast<unsigned>(entry.address));
            differ = true;
            break;
        }
    }
    for (size_t i = 0; i < mIgnoredKeys.size(); ++i)
    {
        TZyMap<tZyUInt16, tZyUInt16>::Entry const& ignored = mIgnoredKeys[i];
        if (ignored.second == entry.address &&
            std::binary_search(entry.expectedKeys.begin(), entry.expectedKeys.end(), ignored.first))
        {
            trace().sendFormattedMessage(
                "SYSAVAIL::compareList difference avail ignored fblockkey in impl list! Dev: 0x%04X",
                static_cast<unsigned>(entry.address));
            return true;
        }
    }
    return differ;
}

void CGSystemAvailScanner::onScanCompleted()
{
    trace().sendFormattedMessage("SYSAVAIL::onScanCompleted da:0x%X fa:0x%X", static_cast<unsigned>(mDa),
                                 static_cast<unsigned>(mFa));
    if (mDa == 1)
    {
        mScanTimer.stop();
        mAnswerTimer.stop();
        mState = STATE_COMPLETED;
    }
    if (mpController != nullptr)
    {
        mpController->reportSystemAvailability(static_cast<tZyUInt8>(mDa), static_cast<tZyUInt8>(mFa));
    }
}
