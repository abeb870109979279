#ifndef MOST_NETMGMT_GAPPLICATIONMONITOR_HPP
#define MOST_NETMGMT_GAPPLICATIONMONITOR_HPP

// The network master's watch over the applications of the ring: every node
// that serves FBlocks is asked in turn (NetBlock 0x300 Get) and a node that
// stays silent twice in a cycle gets an error storage for its diagnosis
// FBlock 2 s later, unless it answers meanwhile. MOST thread only.
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/GNetworkManagement.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <memory>
#include <vector>

class CGDeviceScanner;
class CGFBlockEntryTable;
class IGDeviceScannerOwner;

// One monitored node.
class CGAppMonSlave : public IZyTimerConsumer
{
public:
    enum eErrorState
    {
        ERROR_INACTIVE = 0,
        ERROR_PENDING = 1,
        ERROR_STORED = 2
    };
    static constexpr unsigned ERROR_DELAY_MS = 2000;

    CGAppMonSlave(tZyUInt16 nodeAddress, IGErrorStorageTrigger* networkManagement);
    CGAppMonSlave(CGAppMonSlave const&) = delete;
    CGAppMonSlave& operator=(CGAppMonSlave const&) = delete;

    void processEvent(CZyTimerEvent const& event) override;
    void setAnswered();
    // Counters and flags 0, the error timer stopped.
    void reset();
    // Counts the request sent to the node.
    void onRequestSent() { ++mRequestCount; }
    // The error storage starts for the diagnosis FBlock's instance id.
    void startErrorStorage(tZyUInt8 diagnosisAddress);

    tZyUInt16 getNodeAddress() const { return mNodeAddress; }
    tZyUInt8 getRequestCount() const { return mRequestCount; }
    bool isAnswered() const { return mAnswered != 0; }
    tZyInt32 getErrorState() const { return mErrorState; }
    tZyUInt8 getDiagnosisAddress() const { return mDiagnosisAddress; }
    // The expiry is delivered to processEvent in tests.
    CZyTimer& getErrorTimer() { return mErrorTimer; }

private:
    CZyTimer mErrorTimer;
    IGErrorStorageTrigger* mpNetworkManagement;
    tZyUInt16 mNodeAddress;
    tZyUInt8 mRequestCount = 0;
    tZyUInt8 mAnswered = 0;
    tZyInt32 mErrorState = ERROR_INACTIVE;
    tZyUInt8 mDiagnosisAddress = 0;
};

class CGApplicationMonitor : public IZyTimerConsumer, public IGMostApplicationMonitorHook
{
public:
    enum eState
    {
        STATE_STOPPED = 0,
        STATE_WAIT_FOR_MONITORING_START_DELAY = 1,
        STATE_WAIT_FOR_PROPERTY = 2,
        STATE_WAIT_FOR_MONITORING1 = 3,
        STATE_WAIT_FOR_MONITORING2 = 4,
        STATE_IDLE = 5
    };
    enum eTimer
    {
        TIMER_START_DELAY,
        TIMER_WAIT,
        TIMER_PROPERTY,
        TIMER_CYCLE,
        TIMER_COUNT
    };
    static constexpr unsigned START_DELAY_MS = 10000;
    static constexpr unsigned PROPERTY_MS = 250;
    static constexpr unsigned WAIT_MS = 1000;
    static constexpr unsigned CYCLE_MS = 10000;

    // The requests leave through the owner's network path (the wrapper);
    // the network management may be null (no error storage then).
    CGApplicationMonitor(CGDeviceScanner const& scanner, IGErrorStorageTrigger* networkManagement,
                         CGFBlockEntryTable const& fullRegistry, IGDeviceScannerOwner& network);
    ~CGApplicationMonitor() override;
    CGApplicationMonitor(CGApplicationMonitor const&) = delete;
    CGApplicationMonitor& operator=(CGApplicationMonitor const&) = delete;

    // Position addresses (0x0400 + node position) of the nodes to watch.
    void restartMonitoring(TZyVector<tZyUInt16> const& nodeAddresses);
    void updateMonitoring(TZyVector<tZyUInt16> const& nodeAddresses);
    void invalidateMonitoring();
    // IGMostApplicationMonitorHook: every NetBlock 0x300 message received.
    void onInicMsg(DSYSMOSTTypes::MessageType const& message) override;
    void processEvent(CZyTimerEvent const& event) override;

    eState getState() const { return mState; }
    tZyInt32 getCurrentIndex() const { return mCurrentIndex; }
    // Sorted by node address.
    std::vector<std::unique_ptr<CGAppMonSlave>> const& getSlaves() const { return mSlaves; }
    // The expiries are delivered to processEvent in tests.
    CZyTimer& getTimer(eTimer which) { return mTimers[which]; }

private:
    void setState(eState state, char const* trace);
    // The slave of the address, inserted in order when missing.
    void addSlave(tZyUInt16 nodeAddress);
    // -1: none left in this cycle.
    int nextNode() const;
    void triggerMonitoring();
    void sendApplicationMonitorRequest(int index);
    void checkForErrorStorage();

    IGErrorStorageTrigger* mpNetworkManagement;
    eState mState = STATE_STOPPED;
    tZyInt32 mCurrentIndex = 0;
    CGDeviceScanner const& mScanner;
    CGFBlockEntryTable const& mFullRegistry;
    IGDeviceScannerOwner& mNetwork;
    CZyTimer mTimers[TIMER_COUNT];
    // Each slave keeps its place in memory: a running error timer stays with it.
    std::vector<std::unique_ptr<CGAppMonSlave>> mSlaves;
};

#endif
