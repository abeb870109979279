#ifndef MOST_NETMGMT_GSYSTEMAVAILSCANNER_HPP
#define MOST_NETMGMT_GSYSTEMAVAILSCANNER_HPP

// Once the ring communicates, checks that every device the device scanner
// found still answers NetBlock FBlockIDs with the FBlocks it reported. The
// cycle's result (da, fa) goes to the network-master controller and, as
// da x 16 + fa, out as a CGMOSTSystemAvailEvent; until a cycle succeeds it
// repeats. Made and fed by the device scanner; MOST thread only.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

class CGDeviceScanner;
class CGDeviceNetworkMasterController;
class CGMostSubsystemConfig;
class IGDeviceScannerOwner;

class CGSystemAvailScanner : public IZyTimerConsumer
{
public:
    enum eState
    {
        STATE_IDLE = 0,
        STATE_SCANNING = 1,
        STATE_COMPLETED = 2
    };
    // The scan period once the scan timer expired, and the answers' time.
    static constexpr tZyUInt32 LATER_PERIOD_MS = 5000;
    static constexpr unsigned ANSWER_TIME_MS = 200;

    struct SAvailDeviceEntry
    {
        tZyUInt16 address = 0;
        bool errorReceived = false;
        bool answered = false;
        // The error answers' first byte was 0x41 (temporarily not available).
        bool error41Only = true;
        std::vector<tZyUInt16> answeredKeys; // sorted, duplicates kept
        std::vector<tZyUInt16> expectedKeys; // sorted: the device scanner's
    };

    // sender: the requests leave through its sendToNetwork. The controller
    // may be null.
    CGSystemAvailScanner(CGDeviceScanner const& scanner, CGMostSubsystemConfig const& config,
                         IGDeviceScannerOwner& sender, CGDeviceNetworkMasterController* controller);
    ~CGSystemAvailScanner() override = default;
    CGSystemAvailScanner(CGSystemAvailScanner const&) = delete;
    CGSystemAvailScanner& operator=(CGSystemAvailScanner const&) = delete;

    // The network is no longer ready.
    void reset();
    void onMprChanged();
    // The device scanner's configuration state (0 NotOK, 1 OK, 2 Invalid,
    // 3 New, 4 NewExt).
    void onMostCommunicationState(tZyUInt32 state);
    // A NetBlock FBlockIDs message of the ring.
    void onNetBlockMsg(DSYSMOSTTypes::MessageType const& message);
    void onIgnoredFblockKey(tZyUInt16 device, tZyUInt16 fblockKey);
    // The device scanner slows the scans down after many rounds.
    void setPeriod(tZyUInt32 periodMs) { mPeriod = periodMs; }

    void processEvent(CZyTimerEvent const& event) override;

    eState getState() const { return mState; }
    tZyUInt32 getPeriod() const { return mPeriod; }
    // da x 16 + fa of the last cycle.
    tZyUInt32 getResult() const { return mDa * 16 + mFa; }
    std::vector<SAvailDeviceEntry> const& getDevices() const { return mDevices; }
    bool isScanTimerRunning() const { return mScanTimer.isRunning(); }
    bool isAnswerTimerRunning() const { return mAnswerTimer.isRunning(); }

private:
    void scan();
    void abortScan(tZyUInt16 address, unsigned index, unsigned keys, bool queried, bool received);
    void onWaitForAnswerTimeout();
    void compareList();
    bool compareDeviceLists(SAvailDeviceEntry const& entry) const;
    void onScanCompleted();
    void onFBlockIDStatus(DSYSMOSTTypes::MessageType const& message);
    void onFBlockIDError(DSYSMOSTTypes::MessageType const& message);
    void onFBlockIDTxStatus(DSYSMOSTTypes::MessageType const& message);
    SAvailDeviceEntry* findEntry(tZyUInt16 address);
    void restartScanTimer();
    void post(tZyUInt32 result);

    CGDeviceScanner const& mScanner;
    CGMostSubsystemConfig const& mConfig;
    IGDeviceScannerOwner& mSender;
    CGDeviceNetworkMasterController* mpController;
    eState mState = STATE_IDLE;
    tZyUInt32 mDa = 0;
    tZyUInt32 mFa = 0;
    tZyUInt32 mPeriod;
    CZyTimer mScanTimer;
    CZyTimer mAnswerTimer;
    DSYSMOSTTypes::MessageType mRequest;
    std::vector<SAvailDeviceEntry> mDevices;   // sorted by address
    TZyMap<tZyUInt16, tZyUInt16> mIgnoredKeys; // FBlock key -> device
};

#endif
