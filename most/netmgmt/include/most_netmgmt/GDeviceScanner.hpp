#ifndef MOST_NETMGMT_GDEVICESCANNER_HPP
#define MOST_NETMGMT_GDEVICESCANNER_HPP

// The network master's scan of the ring: after every node-count change each
// node is asked for its FBlocks (NetBlock FBlockIDs), the answers are
// checked for address and position conflicts and registered as the central
// registry, and every result goes to the ring as a NetworkMaster
// Configuration status. MOST thread only.
#include <most_netmgmt/GApplicationMonitor.hpp>
#include <most_netmgmt/GMOSTMsgDispatcher.hpp>
#include <most_netmgmt/GNetworkManagement.hpp>

#include <most_registry/GMOSTNameRegistryEvent.hpp>

#include <most/GNalTypes.hpp>

#include <runtime/ZyTimer.hpp>

#include <corekit/ZyTypes.hpp>

#include <memory>
#include <set>
#include <vector>

class CGDeviceNetworkMasterController;
class CGSystemAvailScanner;
class CGMostSubsystemConfig;
class CGMOSTNameRegistryImpl;
class CGNetworkMasterDiagnostics;

// What the scanner needs of the sub-system that holds it: the network, the
// wrapper's operations and the owner's reports. The defaults stand for a
// part that is not there.
class IGDeviceScannerOwner
{
public:
    virtual ~IGDeviceScannerOwner() = default;

    // A message of the network master for the ring.
    virtual void sendToNetwork(DSYSMOSTTypes::MessageType const& message) = 0;
    virtual tZyUInt8 getMOSTCommunicationState() const { return 0; }
    // The configuration state (0 NotOK, 1 OK) for the sub-system.
    virtual void onConfigurationState(tZyUInt32) {}
    // The internal answer of a configuration report (kind, the registry).
    virtual void reportConfigState(tZyUInt32, CGFBlockEntryTable const&) {}
    // The wrapper.
    virtual void setSyncChannelsAvailable(bool) {}
    virtual tZyUInt32 getCapability(tZyUInt32, tZyUInt32) { return 0; }
    virtual tZyUInt16 getOwnDeviceAddress() const { return 0xFFFF; }
    virtual void reportConfigurationStatus(tZyUInt8) {}
    virtual void requestAllocTable(tZyUInt8) {}
    virtual void reportInternalMOSTError(tZyUInt32) {}
    // The network management, for the application monitor's error storage.
    virtual IGErrorStorageTrigger* getErrorStorageTrigger() { return nullptr; }
};

class CGDeviceScanner : public IZyTimerConsumer,
                        public IGNalEventConsumer,
                        public IGMOSTNameRegistryDeltaEventConsumer,
                        public IGMostDeviceScannerHook,
                        public IGConfigurationNotOkTrigger
{
public:
    enum eState
    {
        STATE_OFF = 0,
        STATE_ON = 1,
        STATE_CONFLICT = 2,
        STATE_WAITFORCONFLICT = 3,
        STATE_VALIDATING = 4,
        STATE_COMPLETELY_VALIDATED = 5,
        STATE_WAIT_AFTER_NCE = 6
    };
    // Configuration status kinds.
    enum eConfigKind
    {
        CONFIG_NOT_OK = 0,
        CONFIG_OK = 1,
        CONFIG_INVALID = 2,
        CONFIG_NEW = 3
    };
    // checkForConflict's results.
    enum eConflict
    {
        NO_CONFLICT = 0,
        WRONG_ADDRESS = 1,
        MULTIPLE_ADDRESS = 2,
        DIFFERENT_ADDRESS = 3,
        TRIGGERED = 4,
        INVALID_POSITION = 5,
        DIFFERENT_FBLOCKS = 6
    };
    static constexpr tZyInt32 SCANNER_CLIENT_ID = 0x7FFFFFFF;
    static constexpr tZyUInt16 MASTER_ADDRESS = 0x0100;

    struct SDeviceRecord
    {
        bool answered = false;
        bool marked = false;
        bool expectsOwnConfigInvalid = false;
        tZyInt32 queryCount = 0;
        tZyInt32 conflictCount = 0;
        tZyUInt16 deviceAddress = 0;
        std::set<tZyUInt16> keys;
    };

    // Made in the MOST thread; listens to the NAL's and the registry's events
    // from then on. The controller (may be null) gets the system
    // availability.
    CGDeviceScanner(IGDeviceScannerOwner& owner, CGMostSubsystemConfig const& config, CGMOSTNameRegistryImpl& registry,
                    CGNetworkMasterDiagnostics* diagnostics, CGDeviceNetworkMasterController* controller = nullptr);
    ~CGDeviceScanner() override;
    CGDeviceScanner(CGDeviceScanner const&) = delete;
    CGDeviceScanner& operator=(CGDeviceScanner const&) = delete;

    // Every NAL event of the network.
    void processEvent(CGNalEvent const& event) override;
    void processNalEvent(CGNalEventData const& event);
    void processEvent(CZyTimerEvent const& event) override;
    void processEvent(CGMOSTNameRegistryDeltaEvent const& event) override;

    // IGMostDeviceScannerHook
    void onNetBlockMsg(DSYSMOSTTypes::MessageType const& message) override;
    void triggerConfigurationNotOK() override { triggerConfignotOk(); }
    bool isDeviceIgnored(tZyUInt16 address) const override { return isIgnoredDevice(address); }
    // Null unless the configuration's position 2 asks for it.
    CGApplicationMonitor* getApplicationMonitor() const override { return mpApplicationMonitor.get(); }
    // IGConfigurationNotOkTrigger
    void triggerConfignotOk() override;

    void onConfigurationStatusReceived() {}
    bool isIgnoredDevice(tZyUInt16 address) const;
    tZyUInt16 deviceAddressAtPosition(tZyUInt8 position) const { return mDevices[position].deviceAddress; }
    tZyUInt16 positionAddressOf(tZyUInt16 address) const;
    // The first record below the node count with the address, marked; null: none.
    SDeviceRecord* findDeviceByAddress(tZyUInt16 address);
    // The registry provider's calls.
    void restartDeviceTimer(tZyUInt16 address);
    void onIgnoredFBlockKey(tZyUInt16 device, tZyUInt16 fblockKey);
    // Null unless the configuration asks for the system availability.
    CGSystemAvailScanner* getSystemAvailScanner() const { return mpAvailScanner.get(); }

    eState getState() const { return mState; }
    SDeviceRecord const& getDevice(tZyUInt8 position) const { return mDevices[position]; }
    std::vector<tZyUInt16> const& getDeviceList() const { return mDeviceList; }
    bool isConfigurationValid() const { return mConfigurationValid != 0; }
    tZyUInt8 getBoundary() const { return mBoundary; }
    tZyUInt8 getMaxPayload() const { return mMaxPayload; }

private:
    void setState(eState state, char const* trace);
    void stopTimers();
    void onNetOn(CZyByteStream const& payload);
    void onNetworkNotReady();
    void onMprChanged(tZyUInt8 mpr);
    void onWaitAfterNCETimeout();
    void startFullScan();
    void sendFBlockIDsGet();
    void onFBlockIDTxStatus(DSYSMOSTTypes::MessageType const& message);
    void onFBlockIDStatus(DSYSMOSTTypes::MessageType const& message);
    void onFBlockIDStatusChecked(DSYSMOSTTypes::MessageType const& message);
    void onEmptyList(DSYSMOSTTypes::MessageType const& message);
    void onFBlockIDError(DSYSMOSTTypes::MessageType const& message);
    void onAnswerFromIgnoredDevice(DSYSMOSTTypes::MessageType const& message);
    eConflict checkForConflict(DSYSMOSTTypes::MessageType const& message);
    void conflictAt(SDeviceRecord& record, tZyUInt16 address);
    void onConflict(eConflict reason);
    void enterConflict();
    void registerDevice(tZyUInt16 address, std::set<tZyUInt16> const& keys);
    bool isScanComplete() const;
    void onScanCompleted();
    void onValidationTimeout();
    void onWaitForAnswerTimeout();
    void deviceScanFinished();
    void regChanged(tValidSubnetSet const& subnets, CGFBlockEntryTable const& added, CGFBlockEntryTable const& removed);
    // The monitor's node list after a registry change.
    void passNodesToMonitor();
    void sendConfigStatus(eConfigKind kind, CGFBlockEntryTable const* entries = nullptr);
    void sendConfigParts(eConfigKind kind, CGFBlockEntryTable const& entries);
    void transmitConfig(std::vector<tZyUInt8> const& payload, char const* name);
    void reportConfigState(eConfigKind kind, bool quiet);
    void setDeviceConfigurationInvalid();
    void onRescanTimeout();
    void requestAllocationTable();
    void onAllocTableResult(CZyByteStream const& payload);
    void resetDevices(bool resetConflicts, bool allRecords);
    bool isActiveState() const;
    bool atLimit(SDeviceRecord const& record) const { return record.conflictCount >= mConflictLimit; }

    IGDeviceScannerOwner& mOwner;
    CGMostSubsystemConfig const& mConfig;
    CGMOSTNameRegistryImpl& mRegistry;
    CGNetworkMasterDiagnostics* mpDiagnostics;
    tZyUInt32 mRescanTime;
    bool mValidationScan = false;
    tZyUInt32 mWaitAfterNCETime;
    tZyUInt32 mScanCount = 0;
    bool mWaitForTxStatus = false;
    tZyUInt32 mConfigurationValid = 0;
    tZyUInt8 mRegistrationCommState = 1;
    bool mAllocationTablePending = false;
    tZyUInt8 mNodeCount = 1;
    eState mState = STATE_OFF;
    CZyTimer mRescanTimer;
    CZyTimer mValidationTimer;
    CZyTimer mConflictTimer;
    CZyTimer mConflictDelayTimer;
    CZyTimer mWaitAfterNCETimer;
    std::vector<SDeviceRecord> mDevices;
    std::set<tZyUInt16> mIgnoredAddresses;
    std::set<tZyUInt16> mRegisteredAddresses;
    std::vector<tZyUInt16> mDeviceList;
    bool mConfigStatusPending = false;
    bool mConfigNotOkAfterReattach = false;
    bool mIncompleteScan = false;
    bool mRegistryChanged = false;
    tZyUInt8 mBoundary = 0;
    std::unique_ptr<CGApplicationMonitor> mpApplicationMonitor;
    bool mMonitoringRestart = false;
    bool mScanAfterNCE = false;
    tZyUInt8 mDevicesQueried = 0;
    tZyUInt8 mMaxPayload = 9;
    tZyInt32 mConflictLimit;
    // Last: it uses the scanner's records until it goes.
    std::unique_ptr<CGSystemAvailScanner> mpAvailScanner;
};

#endif
