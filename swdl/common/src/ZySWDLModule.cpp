// A module's data objects.
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLModule.hpp>

#include "SwdlTrace.hpp"

namespace
{
CZyTraceScopeDef sModuleDef(SWDL_SCOPE_PREFIX "CZySWDLModule", "module");
} // namespace

CZySWDLModule::CZySWDLModule(CZyString const& identifier) : mIdentifier(identifier), mDataObjects(), mDevice(nullptr) {}

CZySWDLModule::~CZySWDLModule()
{
    mDevice = nullptr;
}

CZyString CZySWDLModule::getIdentifier() const
{
    CZyTraceScope(sModuleDef).sendFormattedMessage("getIdentifier() -> %s", mIdentifier.getBuffer());
    return mIdentifier;
}

tZyInt32 CZySWDLModule::getDataObjectCount() const
{
    tZyInt32 const n = static_cast<tZyInt32>(mDataObjects.size());
    CZyTraceScope(sModuleDef).sendFormattedMessage("getDataObjectCount() -> %d", n);
    return n;
}

IZySWDLBaseData* CZySWDLModule::getDataObject(tZyInt32 index) const
{
    IZySWDLBaseData* object = nullptr;
    if (index >= 0 && static_cast<std::size_t>(index) < mDataObjects.size())
    {
        object = mDataObjects[static_cast<std::size_t>(index)];
    }
    CZyTraceScope(sModuleDef).sendFormattedMessage("getDataObject(Int32) -> %p", static_cast<void*>(object));
    return object;
}

void CZySWDLModule::addDataObject(IZySWDLBaseData* object)
{
    if (object == nullptr)
    {
        return;
    }
    mDataObjects.push_back(object);
    object->setModule(this);
}

CZySWDLDevice* CZySWDLModule::getDevicePointer() const
{
    CZyTraceScope(sModuleDef).sendFormattedMessage("getDevicePointer() -> %p", static_cast<void*>(mDevice));
    return mDevice;
}

void CZySWDLModule::clearDataList()
{
    while (!mDataObjects.empty())
    {
        IZySWDLBaseData* const object = mDataObjects.front();
        mDataObjects.erase(0);
        delete object;
    }
}
