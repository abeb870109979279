#ifndef SWDL_MASTER_PSWDLDEVCTRLCONFIG_HPP
#define SWDL_MASTER_PSWDLDEVCTRLCONFIG_HPP

// The master's configuration (FlashLead): the update handler on the
// initialise request, three flash drivers (the third on the Jacinto node),
// the Jacinto data budget of 40 MiB, one path prefix (the QNET path of the
// master's own node, through the Jacinto prefix accessor), its own key
// table ("/etc/swdl/master-keys") and security level HIGH. It is not a job
// factory.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>

class CPSwdlDevCtrlConfig : public CGSwdlDevCtrlConfig
{
public:
    // The master's nodes, tried in this order.
    static SNodeRow const sMasterNodes[];
    static tZyUInt32 const sMasterNodeCount;
    static char const* const sMasterKeyFile;
    static tZyUInt32 const sJacintoDataLimit; // bytes

    CPSwdlDevCtrlConfig();
    ~CPSwdlDevCtrlConfig() override;

    void getFlashDriverConfigs(TZyVector<SFlashDriverConfig>& records) override;
    void GetCfgForSwdlDevCtrlFunc(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind) override;
    CZySWDLComponentBase* CreateDevCtrlModule(tZyUInt32 moduleId, CZySWDLDeviceController* controller) override;

    // The data budget of the Jacinto core for the module handler.
    tZyUInt32 getJacintoDataLimit() const { return mSize; }
    CZyString const& getPersistenceDir() const { return mPersistenceDir; }
    CZyString const& getUpdateHistoryDir() const { return mUpdateHistoryDir; }
    CZyString const& getUpdateStatusDir() const { return mUpdateStatusDir; }
    CZyString const& getTempDir() const { return mSpareText; }
};

// The core type of a slave role of SGSwdl: "SWDLDevCtrl" 3 (OMAP),
// "ZySWDLDeviceController" 2 (Jacinto), any other 5 (no core).
class CPSwdlCoreTypeLookup
{
public:
    tZyUInt32 getCoreTypeForRole(CZyString const& role) const;
};

#endif
