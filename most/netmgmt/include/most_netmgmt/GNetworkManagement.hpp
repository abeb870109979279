#ifndef MOST_NETMGMT_GNETWORKMANAGEMENT_HPP
#define MOST_NETMGMT_GNETWORKMANAGEMENT_HPP

// The network-management face of the MOST sub-system: the DSYSNetworkManagement
// stub (the ring's state and error counters are its attributes) and the
// DSYSVersionInfoClient stub of the version manager. Every NAL event of the
// network reaches it and is handed on to the NetBlock handler, the
// diagnostics and the EnhancedTestability part. MOST thread only.
#include <most_netmgmt/GEnhancedTestability.hpp>
#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetworkMasterDiagnostics.hpp>
#include <most_netmgmt/IGNetServicesDiagnosis.hpp>
#include <most_netmgmt/IGNetworkManagementOwner.hpp>

#include <interfaces/DSYSNetworkManagementStub.hpp>
#include <interfaces/DSYSVersionInfoClientStub.hpp>

#include <most/GNalTypes.hpp>

#include <memory>

class IGNetBlockInformation;

// What the network management asks of the device scanner (master mode only).
class IGConfigurationNotOkTrigger
{
public:
    virtual ~IGConfigurationNotOkTrigger() = default;
    virtual void triggerConfignotOk() = 0;
};

// What the application monitor asks of the network management: an error
// storage for a node's diagnosis FBlock (its instance id).
class IGErrorStorageTrigger
{
public:
    virtual ~IGErrorStorageTrigger() = default;
    virtual void triggerErrorStorage(tZyUInt8 diagnosisAddress) = 0;
};

class CGNetworkManagement : public CDSYSNetworkManagementStub,
                            public CDSYSVersionInfoClientStub,
                            public IGNalEventConsumer,
                            public IGErrorStorageTrigger
{
public:
    // Made in the thread of the sub-system's component, while it is created;
    // the configuration is the owner's.
    CGNetworkManagement(IGNetworkManagementOwner& owner, CGMostSubsystemConfig const& config);
    ~CGNetworkManagement() override;

    CGNetworkManagement(CGNetworkManagement const&) = delete;
    CGNetworkManagement& operator=(CGNetworkManagement const&) = delete;

    // A NAL event of the network, then handed on.
    void processEvent(CGNalEvent const& event) override;
    void processNalEvent(CGNalEventData const& event);
    // 0 NotOK, 1 OK.
    void onCommunicationState(tZyUInt32 state);
    // Not owned; set in master mode only.
    void setDeviceScanner(IGConfigurationNotOkTrigger* scanner) { mpDeviceScanner = scanner; }

    // The one client that answers DeviceInfo requests of other nodes; -1: none.
    int getDeviceInfoGetSession() const { return mDeviceInfoGetSession; }
    CGMOSTDiagnostics& getDiagnostics() { return *mpDiagnostics; }
    CGNetworkMasterDiagnostics& getNetworkMasterDiagnostics() { return mNetworkMasterDiagnostics; }
    CGEnhancedTestability& getEnhancedTestability() { return mEnhancedTestability; }
    bool isVersionListPending() const { return mVersionListPending; }
    bool isINICInfoPending() const { return mINICInfoPending; }

    // DSYSNetworkManagement
    void requestGetDeviceInfo(DSYSNetworkManagement::SGetDeviceInfoRequest const& request) override;
    void requestReserved1() override;
    void requestSetExclusiveMessageTransmissionMode(tZyUInt32 mode) override;
    void requestSetExclusiveMessageTransmissionModeServices(DSYSMOSTTypes::FBlockKeyVector const& services) override;
    void requestGetINICInfo() override;
    void requestTriggerConfigurationNotOk() override;
    void requestReserved6(tZyUInt32, tZyUInt32) override;
    void requestSendDeviceInfo(tZyInt32 unused, tZyUInt16 target, tZyUInt8 instance, CZyBuffer const& data) override;
    void requestSendDeviceInfoError(DSYSNetworkManagement::SDeviceInfoErrorRequest const& request) override;
    void registerDeviceInfoGetRequest() override;
    void unregisterDeviceInfoGetRequest(int sessionId) override;
    void registerReserved() override;
    void unregisterReserved(int) override;
    void requestStoreDefaultCentralRegistry() override;
    void requestReadDefaultRegistry() override;
    void requestStatusMostDiagDelay() override;
    void requestControlRingbreakDiagnostic() override;
    void requestStartCodingErrorCounter(tZyUInt32 hysteresis, tZyUInt32 timeout) override;
    void requestStopCodingErrorCounter() override;
    void requestGetCodingErrorCounter() override;

    // DSYSVersionInfoClient
    void requestVersionList() override;

    // IGErrorStorageTrigger: handed to the diagnostics.
    void triggerErrorStorage(tZyUInt8 diagnosisAddress) override;

private:
    // The diagnostics' NetServices operations, carried out by the wrapper.
    class CWrapperOperations : public IGNetServicesDiagnosis
    {
    public:
        explicit CWrapperOperations(IGNetworkManagementOwner& owner) : mOwner(owner) {}
        void requestVersionInfo() override;
        void resetCodingErrorCounter() override;
        void readCodingErrorCounter() override;
        void requestNetOnFollowUp() override;
        void forwardNetServicesMode(tZyInt32 mode, int argument) override;

    private:
        IGNetworkManagementOwner& mOwner;
    };

    void onVersionInfo(CZyByteStream const& data);
    void setInterfaceState(tZyUInt32 state);
    void answerResetKind(tZyUInt32 kind);

    IGNetworkManagementOwner& mOwner;
    CWrapperOperations mWrapperOperations;
    std::unique_ptr<CGMOSTDiagnostics> mpDiagnostics;
    std::unique_ptr<IGNetBlockInformation> mpNetBlock;
    CGNetworkMasterDiagnostics mNetworkMasterDiagnostics;
    CGEnhancedTestability mEnhancedTestability;
    IGConfigurationNotOkTrigger* mpDeviceScanner;
    int mDeviceInfoGetSession;
    bool mVersionListPending;
    bool mINICInfoPending;
};

#endif
