#ifndef MOST_CONFIG_GMOSTSUBSYSTEMCONFIG_HPP
#define MOST_CONFIG_GMOSTSUBSYSTEMCONFIG_HPP

// The configuration of the MOST sub-system: a table of virtual queries with
// this program's answers, so that a derived configuration (a test, a later
// variant) overrides single answers. The queries appear in the order of the
// table; a name with a number only is a value that no part of this program
// interprets yet. Fields are set from the command line and by the
// constructor of CGMostSubsystemConfig, which reads the process's command
// line (every component of the process shares it: options of others are
// ignored).
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CGDeviceNetworkMasterController;
class CZyMOSTAdapter;

// One subnet of the MOST servers of the unit and how it is routed.
struct SStaticSubnetEntry
{
    // Route types: the MOST server's own sink, or the network-services wrapper.
    enum : tZyUInt32
    {
        ROUTE_OWN_SINK = 0,
        ROUTE_WRAPPER_1 = 1,
        ROUTE_WRAPPER_2 = 2
    };

    tZyUInt16 subnetAddress;
    tZyUInt8 startProperty;
    tZyUInt8 secondFlag;
    tZyUInt8 directRegistration;
    tZyUInt32 primaryRoute;
    tZyUInt32 secondaryRoute;
    tZyUInt8 finalFlag;
};

// What the NetworkMaster device tells of its FBlock: a value and six texts.
struct SNetworkMasterFBlockInfo
{
    tZyUInt32 value;
    CZyString texts[6];
};

// What the configuration sets of the NAL's configuration record; the NAL
// factory copies it into the record of the NAL it builds.
struct SGMostNalSettings
{
    enum : tZyUInt32
    {
        SIPC_MODE_CLIENT = 1,
        SIPC_MODE_SERVER = 2,
        SIPC_PROTOCOL_TCP = 1,
        SIPC_PROTOCOL_RAW = 2
    };

    tZyUInt32 sipcMode = SIPC_MODE_SERVER;
    tZyUInt32 sipcProtocol = SIPC_PROTOCOL_TCP;
    tZyUInt16 subnetAddress = 0x1000;    // the own subnet
    tZyUInt16 sipcSubnetTarget = 0xFFFF; // 0xFFFF: no socket IPC
    // IPC_IP_ADDRESS as the process was started with it; null when unset.
    char const* getIpcIpAddress() const { return hasIpcIpAddress ? ipcIpAddress.getBuffer() : nullptr; }
    CZyString ipcIpAddress;
    bool hasIpcIpAddress = false;
};

class CGMostSubsystemDefaultConfig
{
public:
    // The defaults; IPC_IP_ADDRESS is read here.
    CGMostSubsystemDefaultConfig();
    virtual ~CGMostSubsystemDefaultConfig();

    CGMostSubsystemDefaultConfig(CGMostSubsystemDefaultConfig const&) = delete;
    CGMostSubsystemDefaultConfig& operator=(CGMostSubsystemDefaultConfig const&) = delete;

    virtual bool isScannerOption() const;                  // 2
    virtual bool isShutdownReasonHandling() const;         // 3
    virtual bool isShutdownReasonReported() const;         // 4
    virtual tZyUInt32 passThrough5(tZyUInt32 value) const; // 5
    // 6: the NetworkMaster device factory comes with the process start-up.
    virtual void onNetworkMasterControllerCreated(CGDeviceNetworkMasterController* controller,
                                                  CZyMOSTAdapter* adapter); // 7
    virtual void onNetworkPartDeleted();                                    // 8
    // 9: the NetBlock information handler factory comes with the start-up.
    virtual tZyUInt32 getValue10() const;                           // 10
    virtual tZyUInt32 deviceScannerHook(tZyUInt32 value);           // 11
    virtual tZyUInt32 getWaitForAnswerTimeout() const;              // 12, ms
    virtual tZyUInt32 getRescanTime() const;                        // 13, ms
    virtual tZyUInt32 getScannerTimerDelay() const;                 // 14, ms
    virtual tZyUInt32 getValue15() const;                           // 15
    virtual tZyUInt32 getValue16() const;                           // 16
    virtual tZyUInt32 getScannerValue17() const;                    // 17
    virtual tZyUInt32 getScannerValue18() const;                    // 18
    virtual bool isScannerIgnoreFlag() const;                       // 19
    virtual tZyUInt32 getValidationTimeout() const;                 // 20, ms
    virtual tZyUInt32 getValue21() const;                           // 21
    virtual tZyUInt32 getScannerValue22() const;                    // 22
    virtual tZyUInt32 getValue23() const;                           // 23
    virtual tZyUInt32 getValue24() const;                           // 24
    virtual tZyUInt32 getValue25() const;                           // 25
    virtual tZyUInt32 getValue26() const;                           // 26
    virtual tZyUInt32 getValue27() const;                           // 27
    virtual bool isScannableAddress(tZyUInt16 address) const;       // 28
    virtual tZyUInt32 getScannerValue29() const;                    // 29
    virtual tZyUInt32 getScannerValue30() const;                    // 30
    virtual tZyUInt32 getValue31() const;                           // 31
    virtual tZyUInt32 getDelayUnit(tZyUInt16 a, tZyUInt32 b) const; // 32
    virtual tZyUInt16 getDelay(tZyUInt16 a, tZyUInt32 b, tZyUInt16 c, tZyUInt16 d, tZyUInt8 e,
                               tZyUInt8 f) const;        // 33
    virtual tZyUInt32 getShadowTime() const;             // 34, ms
    virtual tZyUInt32 getShadowValue35() const;          // 35
    virtual bool isCentralRegistryErrorHandling() const; // 36
    virtual bool isCentralConflictHandling() const;      // 37
    virtual bool isCleanUpIgnoredAfterCopy() const;      // 38
    virtual tZyUInt32 getScannerValue39() const;         // 39
    virtual tZyUInt32 getValue40() const;                // 40
    virtual tZyUInt32 getShadowValue41() const;          // 41
    virtual tZyUInt32 getValue42() const;                // 42

    // The usage text of the sub-system's options, as printed to stdout.
    static char const* getUsageText();
    static void printUsage();

    // Fields of the command line.
    bool isNetworkMasterField() const { return mNetworkMaster != 0; }
    // The instance id of the EnhancedTestability FBlock on the ring.
    tZyUInt8 getFirstFlag() const { return mFlag0; }
    CZyString const& getServerRoleName() const { return mServerRoleName; }
    tZyUInt8 getBoundary() const { return mBoundary; }
    bool isUsePersistency() const { return mUsePersistency != 0; }
    TZyVector<SStaticSubnetEntry> const& getStaticSubnets() const { return mStaticSubnets; }
    SGMostNalSettings const& getNalSettings() const { return mNalSettings; }

protected:
    tZyUInt8 mFlag0;
    tZyUInt8 mFlagPos2;
    tZyUInt32 mWord0;
    tZyUInt8 mFlag1;
    tZyUInt8 mFlagPos3;
    tZyUInt8 mNetworkMaster;
    CZyString mServerRoleName;
    tZyUInt32 mInterruptVector;
    tZyUInt32 mInicClockMode; // 0 master, 1 slave
    tZyUInt8 mBoundary;
    tZyUInt16 mValuePos61;
    tZyUInt8 mFlagPos62;
    tZyUInt8 mUsePersistency;
    TZyVector<SStaticSubnetEntry> mStaticSubnets;
    SGMostNalSettings mNalSettings;
};

class CGMostSubsystemConfig : public CGMostSubsystemDefaultConfig
{
public:
    // The three subnets of the other MOST servers (0x1000 first), the
    // interrupt vector of this board and the socket IPC to the first
    // subnet as its client, from subnet 0x2000; then reads the command line
    // and asks the application to shut down (exit code 1) when it is not
    // acceptable. The configuration is complete in either case.
    CGMostSubsystemConfig();
    // The process's own configuration, as the creator of the sub-system
    // component builds it in MOSTThread: first it has the framework load the
    // IPC bridge component by its role ("DSYSMOSTServerDSIIPCBridgeStubSGW"),
    // then it is built as above. Tests and hosts that build a configuration
    // outside the program use the plain constructor.
    struct SProcessStart
    {
    };
    explicit CGMostSubsystemConfig(SProcessStart);
    ~CGMostSubsystemConfig() override;

    // Reads the process's command line into the fields (through the
    // queries 50, 51 and 59), traces what it takes and logs the summary: 0
    // when the process may run, 1 when it must end (an unknown device mode,
    // --help, client mode without a server role name; the usage text is
    // printed then).
    int parseCommandLine();

    // 43: CGNalFactory (most_netmgmt, above the NAL) builds the NAL over
    // getNalSettings().
    virtual void* getSubsystemObject44() const;                // 44, no object
    virtual tZyUInt8 getNetworkMasterInstanceID() const;       // 45
    virtual tZyUInt32 getValue46() const;                      // 46
    virtual tZyUInt32 getValue47() const;                      // 47
    virtual tZyInt32 getConflictRetryMax() const;              // 48
    virtual tZyUInt32 getExternalChangeTimeout() const;        // 49, ms
    virtual bool isNetworkMaster() const;                      // 50
    virtual void setNetworkMaster(bool master);                // 51
    virtual bool isNetworkMasterFunctionOffered() const;       // 52
    virtual bool isMOSTConfigModeExtended() const;             // 53
    virtual bool isMOSTConfigModePlain() const;                // 54
    virtual bool isSecondNetworkMasterFunctionOffered() const; // 55
    virtual tZyUInt32 getValue56() const;                      // 56
    virtual tZyUInt32 getInterruptVector() const;              // 57
    virtual tZyUInt32 getValue58() const;                      // 58
    virtual bool takeMlbCfgFile(char const* name);             // 59
    virtual tZyUInt32 getInicClockMode() const;                // 60
    virtual tZyUInt16 getDspMuteValue() const;                 // 61
    virtual bool isDspMuteFlag() const;                        // 62
    virtual tZyUInt32 getDiagnosisInitial63() const;           // 63
    virtual tZyUInt32 getDiagnosisInitial64() const;           // 64
    virtual tZyUInt32 getNetBlockMasterDelay() const;          // 65, ms
    virtual tZyUInt32 getNetBlockValue66() const;              // 66
    // 67: the MOST diagnostics factory comes with the start-up.
    virtual tZyUInt32 getValue68() const;                                           // 68
    virtual tZyUInt32 getValue69() const;                                           // 69
    virtual tZyUInt32 getNetworkManagementValue70() const;                          // 70
    virtual bool isServerStubHidden() const;                                        // 71
    virtual tZyUInt32 getValue72() const;                                           // 72
    virtual tZyUInt32 getAvailabilityScanPeriod() const;                            // 73, ms
    virtual void fillNetworkMasterFBlockInfo(SNetworkMasterFBlockInfo& info) const; // 74
    virtual tZyUInt32 getNetworkMasterValue75() const;                              // 75
    virtual bool isTakeOverAddedEntry() const;                                      // 76
    virtual tZyUInt32 getClientListTracePeriod() const;                             // 77, ms
    virtual bool isSkipUnresolvedConflicts() const;                                 // 78
    virtual tZyUInt32 getScannerValue79() const;                                    // 79
    virtual tZyUInt32 getScannerValue80() const;                                    // 80
    virtual tZyUInt32 getScannerValue81() const;                                    // 81

private:
    void build();
};

#endif
