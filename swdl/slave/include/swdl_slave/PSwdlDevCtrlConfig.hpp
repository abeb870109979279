#ifndef SWDL_SLAVE_PSWDLDEVCTRLCONFIG_HPP
#define SWDL_SLAVE_PSWDLDEVCTRLCONFIG_HPP

// The slave's configuration (FlashAgent): its modules (job creator and
// update handler on the initialise request), the two NOR flash drivers of
// its core, the class-wide settings (path check on, no start condition,
// security level HIGH) and the job factory, which maps a job name by tag
// and action to a job class of the class table.
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlJobCreator.hpp>

class CPSwdlDevCtrlConfig : public CGSwdlDevCtrlConfig, public CGSwdlJobCreator
{
public:
    CPSwdlDevCtrlConfig();
    ~CPSwdlDevCtrlConfig() override;

    void getFlashDriverConfigs(TZyVector<SFlashDriverConfig>& records) override;
    void GetCfgForSwdlDevCtrlFunc(TZyVector<tZyUInt32>& modules, tZyUInt32 requestKind) override;
    CZySWDLComponentBase* CreateDevCtrlModule(tZyUInt32 moduleId, CZySWDLDeviceController* controller) override;
    // The job of name: the class of its tag and action, else the error
    // job; null only when not even that can be built.
    CZySWDLJobBase* createJob(CZyString const& name, IZySWDLBaseData* dataObject,
                              CZySWDLDeviceController* controller) override;

    // The job creator's temporary configurations.
    static CGSwdlJobCreator* createTemporary();
};

#endif
