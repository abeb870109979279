#ifndef SWDL_COMMON_GSWDLDEVCTRLCONFIG_HPP
#define SWDL_COMMON_GSWDLDEVCTRLCONFIG_HPP

// The configuration of a software-download device controller: its modules,
// the flash drivers of its core and the class-wide settings the jobs read.
// The settings are one copy per process. The node (environment variable
// "HOSTNAME") is evaluated by the first construction that finds the
// prefixes unset, under the configuration mutex; it sets the path prefixes
// and, once per process, the first data-object id. A program derives its
// own configuration (the slave's CPSwdlDevCtrlConfig, the master's).
//
// The key table of the start-application check is deployment data: the
// first configuration of a process reads "/etc/swdl/keys" (path rule of the
// file layer), lines "<record number> <hexadecimal text>"; a missing file
// or line leaves a record empty, a file readable by group or others is
// refused (all records empty).
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CZySWDLComponentBase;
class CZySWDLDeviceController;

struct SFlashDriverConfig
{
    tZyUInt32 index = 0;
    CZyString startCommand = "tbd";
    CZyString device = "tbd";
    tZyUInt32 sectorSize = 0;
    tZyUInt32 flashSize = 0;
};

class CGSwdlDevCtrlConfig
{
public:
    enum EModuleId
    {
        SWDL_JOB_CREATOR_BASE = 1,
        SWDL_UPDATEHANDLER = 2
    };
    enum ERequestKind
    {
        erequestStartUpdate = 0,
        erequestStartUpdateAfterReset = 1,
        erequestInitialize = 2,
        erequestStartPreProcessing = 3
    };
    enum ESecurityLevel
    {
        SECURITY_NONE = 0,
        SECURITY_MIDDLE = 1,
        SECURITY_NEARLY_HIGH = 2,
        SECURITY_HIGH = 3
    };

    // One node of the unit's network.
    struct SNodeRow
    {
        char const* name;
        bool obsolete;
        char const* intelOmapPrefix;
        char const* jacintoPrefix;
        tZyUInt32 idOffset;
    };
    // The slave cores' nodes, tried in this order, compared exactly.
    static SNodeRow const sSlaveNodes[];
    static tZyUInt32 const sSlaveNodeCount;

    static char const* const sKeyFile;
    enum
    {
        KEY_COUNT = 3
    };

    // keyCount at most KEY_COUNT; the two numbers are kept for derived
    // configurations.
    CGSwdlDevCtrlConfig(tZyUInt32 keyCount, tZyUInt32 securityLevel, tZyUInt32 reserved1, tZyUInt32 reserved2);
    virtual void getFlashDriverConfigs(TZyVector<SFlashDriverConfig>& records);
    virtual ~CGSwdlDevCtrlConfig();
    virtual void GetCfgForSwdlDevCtrlFunc(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind);
    virtual CZySWDLComponentBase* CreateDevCtrlModule(tZyUInt32 moduleId, CZySWDLDeviceController* controller);

    // The process's settings as at its start (key file unread, no paths, no
    // host evaluated): for a test process, while no job runs.
    static void resetForTest();
    static bool isPathCheckEnabled();
    static void setPathCheckEnabled(bool enabled);
    // The start-application condition flag: true when no precondition is
    // demanded.
    static bool isStartAppCheckDisabled();
    static CZyString getSecureScriptPath();
    static void setSecureScriptPath(CZyString const& path);
    static CZyString getRepositoryPath();
    static void setRepositoryPath(CZyString const& path);
    static void setJacintoPrefix(CZyString const& prefix);
    static void setIntelOmapPrefix(CZyString const& prefix);
    static CZyString getJacintoPrefix();
    static CZyString getIntelOmapPrefix();
    // The key text of a record; asserts (and gives "") when recordNumber is
    // not below the count.
    static CZyString getKey(tZyUInt32 recordNumber);
    static tZyUInt32 getKeyCount();
    static tZyUInt32 getSecurityLevel();
    static tZyUInt32 getDataObjectIdOffset();

protected:
    // As above with the key table read from keyFile (a program with a key
    // table of its own); the first configuration of a process decides.
    CGSwdlDevCtrlConfig(char const* keyFile, tZyUInt32 keyCount, tZyUInt32 securityLevel, tZyUInt32 reserved1,
                        tZyUInt32 reserved2);
    // The modules of a request kind as both programs configure them (the
    // initialise request: job creator and update handler), traced.
    static void configureModules(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind);
    // The host evaluation of a derived constructor over its node table.
    static void evaluateHost(SNodeRow const* rows, tZyUInt32 count);
    static void setStartAppCheckDisabled(bool disabled);

    CZyString mPersistenceDir;
    CZyString mUpdateHistoryDir;
    CZyString mUpdateStatusDir;
    CZyString mHardwareIdsFile;
    CZyString mMostOffsetFile;
    CZyString mSpareText;
    tZyUInt32 mSize;
    tZyUInt32 mReserved1;
    tZyUInt32 mReserved2;
};

#endif
