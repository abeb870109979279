#ifndef SWDL_SLAVE_ZYSWDLDEVICECONTROLLER_HPP
#define SWDL_SLAVE_ZYSWDLDEVICECONTROLLER_HPP

// The slave's implementation of SGSwdl, component 2 of "RootThread": it
// creates the modules its configuration names, keeps the data objects the
// master creates on this core, hands activated ones to the job creator as
// events and tells every status session of each object's status and
// deletion. Every request is answered in "RootThread".
#include <swdl_slave/ZySWDLControllerBase.hpp>

class CGSwdlDevCtrlConfig;

class CZySWDLDeviceController : public CZySWDLControllerBase
{
public:
    // config stays the caller's (the creator records its deleter with the
    // component).
    explicit CZySWDLDeviceController(CGSwdlDevCtrlConfig* config);
    ~CZySWDLDeviceController() override;

    void cleanUp() override;

    void requestInitialize() override;
    void requestCreateDataObject(SGSwdl::DataObject const& dataObject) override;
    void requestDeleteDataObject(tZyUInt32 objectId) override;
    void requestCreateAndActivateDataObject(SGSwdl::DataObject const& dataObject) override;
    void requestActivateDataObject(tZyUInt32 objectId) override;
    void requestWriteDataBlock(SGSwdl::DataBlock const& dataBlock) override;
    void registerCurrentObjectStatus(SGSwdl::DataObjectInfo const& info) override;
    void unregisterCurrentObjectStatus(int sessionId) override;

    bool hasDataObject(tZyUInt32 objectId) const;

    // The debug commands of the process: non-zero switches on, 0 off; both
    // return the value.
    static int dumpDataCommand(int value);
    static int crcCommand(int value);

private:
    SGSwdl::DataObjectInfo createNewDataObject(SGSwdl::DataObject const& dataObject);
    // The entry of an id, or the not-found entry; forProgress selects the
    // error text of the create-and-activate request.
    SDataObjectEntry& getDataObjectCollection(tZyUInt32 objectId, bool forProgress = false);
    void deleteDataObjectCollection(tZyUInt32 objectId);
    // The create requests' common steps; activate for create-and-activate.
    void createRequest(SGSwdl::DataObject const& dataObject, bool activate);
    void traceReceivedData(SGSwdl::DataObject const& dataObject, char const* request, char const* suffix);
    void activate(SDataObjectEntry& entry);

    CGSwdlDevCtrlConfig* mConfig;
    TZyVector<tZyUInt32> mModuleIds;
    SDataObjectEntry mNotFoundEntry;
};

#endif
