#ifndef SWDLJOBS_ZYJOBDEVICECONTROL_HPP
#define SWDLJOBS_ZYJOBDEVICECONTROL_HPP

// "DEVCTL": writes the text of "Data" to the device node of "Device".
#include <swdl_common/ZySWDLJobBase.hpp>

class CZyJobDeviceControl : public CZySWDLJobBase
{
public:
    CZyJobDeviceControl(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobDeviceControl() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
};

#endif
