#ifndef SWDL_COMMON_ZYSWDLMODULE_HPP
#define SWDL_COMMON_ZYSWDLMODULE_HPP

// The data objects of one module of an update, with the device it is for.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class CZySWDLDevice;
class IZySWDLBaseData;

class CZySWDLModule
{
public:
    explicit CZySWDLModule(CZyString const& identifier);
    // Frees the list; the objects are deleted by clearDataList only.
    ~CZySWDLModule();
    CZySWDLModule(CZySWDLModule const&) = delete;
    CZySWDLModule& operator=(CZySWDLModule const&) = delete;

    CZyString getIdentifier() const;
    tZyInt32 getDataObjectCount() const;
    // Null for an index outside the list.
    IZySWDLBaseData* getDataObject(tZyInt32 index) const;
    // Takes the object over and makes this its module.
    void addDataObject(IZySWDLBaseData* object);
    CZySWDLDevice* getDevicePointer() const;
    void setDevicePointer(CZySWDLDevice* device) { mDevice = device; }
    // Deletes every object, from the front.
    void clearDataList();

private:
    CZyString mIdentifier;
    TZyVector<IZySWDLBaseData*> mDataObjects;
    CZySWDLDevice* mDevice;
};

#endif
