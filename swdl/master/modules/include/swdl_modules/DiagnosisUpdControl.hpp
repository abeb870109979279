#ifndef SWDL_MODULES_DIAGNOSISUPDCONTROL_HPP
#define SWDL_MODULES_DIAGNOSISUPDCONTROL_HPP

// Relays the slaves' reports on the data objects of a diagnosis download:
// a reported error goes into the error list, a finished object is deleted
// on its core, a deleted one leaves the module handler's records. Core
// index 0 Intel, 1 Jacinto, 2 OMAP (core type index + 1).
#include <corekit/ZyTypes.hpp>

class IHeaderModuleOwner;

namespace SGSwdl
{
struct DataObjectInfo;
}

class CDiagnosisUpdControl
{
public:
    explicit CDiagnosisUpdControl(IHeaderModuleOwner* root);
    virtual ~CDiagnosisUpdControl();
    CDiagnosisUpdControl(CDiagnosisUpdControl const&) = delete;
    CDiagnosisUpdControl& operator=(CDiagnosisUpdControl const&) = delete;

    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info, tZyUInt32 coreIndex);
    void informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info, tZyUInt32 coreIndex,
                                        tZyUInt32 sequenceNumber);

private:
    IHeaderModuleOwner* mRoot;
};

#endif
