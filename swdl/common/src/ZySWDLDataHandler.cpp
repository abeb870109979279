// The data handler: file work of data objects on its own executor, the
// answers back in its creator's thread.
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLDataHandler.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLFileDataOperation.hpp>

#include "SwdlTrace.hpp"

#include <vector>

namespace
{
#define DH_SCOPE SWDL_SCOPE_PREFIX "CZySWDLDataHandler"
CZyTraceScopeDef sDestructorDef(DH_SCOPE, "destructor");
CZyTraceScopeDef sProcessEventDef(DH_SCOPE, "processEvent");
CZyTraceScopeDef sOpenDef(DH_SCOPE, "openFile");
CZyTraceScopeDef sReadDef(DH_SCOPE, "readFromFile");
CZyTraceScopeDef sWriteDef(DH_SCOPE, "writeToFile");

unsigned char const kPriority = 127;
} // namespace

CZySWDLDataHandler::CZySWDLDataHandler(char const* name)
    : mExecutor(name, true), mOutstanding(), mPending(), mNextTicket(0)
{
    CZySWDLDataHandlerEvent::addListener(*this);
}

CZySWDLDataHandler::~CZySWDLDataHandler()
{
    CZyTraceScope(sDestructorDef).sendMessage("[SWDL Control] DataHandler: cancel every operation");
    mExecutor.cancelAll();
}

tZyUInt64 CZySWDLDataHandler::track(IZySWDLBaseData* dataObject)
{
    tZyUInt64 ticket = 0;
    auto const found = mOutstanding.find(dataObject);
    if (found != mOutstanding.end())
    {
        ticket = found->second;
    }
    else
    {
        // A fresh number per object: one created later at the address of a
        // withdrawn one does not take its answers.
        ticket = ++mNextTicket;
        mOutstanding[dataObject] = ticket;
    }
    ++mPending[ticket];
    return ticket;
}

void CZySWDLDataHandler::withdraw(IZySWDLBaseData* dataObject)
{
    mOutstanding.erase(dataObject);
}

tZyUInt64 CZySWDLDataHandler::getTicket(IZySWDLBaseData* dataObject) const
{
    auto const found = mOutstanding.find(dataObject);
    return found != mOutstanding.end() ? found->second : 0;
}

tZyUInt32 CZySWDLDataHandler::getPendingOperations(IZySWDLBaseData* dataObject) const
{
    auto const found = mPending.find(getTicket(dataObject));
    return found != mPending.end() ? found->second : 0;
}

void CZySWDLDataHandler::openFile(IZySWDLBaseData* dataObject, CZyString const& path, CZyString const& accessType)
{
    CZyTraceScope(sOpenDef).sendFormattedMessage(
        "File to open:\ndataObject --> %p\nfilePath   --> %s\naccessType --> %s", static_cast<void*>(dataObject),
        path.getBuffer(), accessType.getBuffer());
    CZySWDLFileDataOperation* const operation = new CZySWDLFileDataOperation(dataObject, path, accessType);
    operation->setTicket(track(dataObject));
    mExecutor.execute(operation, kPriority);
}

void CZySWDLDataHandler::readFromFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyInt32 handle,
                                      tZyUInt32 length)
{
    CZySWDLFileDataOperation* const operation = new CZySWDLFileDataOperation(dataObject, path, handle, length);
    operation->setTicket(track(dataObject));
    mExecutor.execute(operation, kPriority);
    CZyTraceScope(sReadDef).sendFormattedMessage(
        "File to open:\ndataObject --> %p\nfileHandle--> %d\nsizeOfData --> %d", static_cast<void*>(dataObject),
        static_cast<int>(handle), static_cast<int>(length));
}

void CZySWDLDataHandler::writeToFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyUInt8 const* data,
                                     tZyUInt32 length)
{
    CZyTraceScope scope(sWriteDef);
    scope.sendFormattedMessage(
        "File to open:\ndataObject --> %p\nFile       --> %s\nbuffer     --> %p\nsizeOfData --> %d",
        static_cast<void*>(dataObject), path.getBuffer(), static_cast<void const*>(data), static_cast<int>(length));
    if (data != nullptr)
    {
        scope.sendHexArray(data, length);
    }
    CZySWDLFileDataOperation* const operation = new CZySWDLFileDataOperation(dataObject, path, data, length);
    operation->setTicket(track(dataObject));
    mExecutor.execute(operation, kPriority);
}

void CZySWDLDataHandler::processEvent(CZySWDLDataHandlerEvent const& event)
{
    CZyTraceScope scope(sProcessEventDef);
    CZySWDLDataHandlerEventData const& data = event.getData();
    scope.sendFormattedMessage("Event from the executor:\ntype       --> %d\ndataObject --> %p\nsizeOfData --> "
                               "%d\nfileHandle --> %d\nreadBytes  --> %d",
                               static_cast<int>(data.type), static_cast<void*>(data.dataObject),
                               static_cast<int>(data.size), static_cast<int>(data.handle),
                               static_cast<int>(data.readBytes));
    IZySWDLBaseData* const object = data.dataObject;
    if (object == nullptr)
    {
        return;
    }
    auto const pending = mPending.find(data.ticket);
    if (pending != mPending.end() && --pending->second == 0)
    {
        mPending.erase(pending);
    }
    auto const found = mOutstanding.find(object);
    if (found == mOutstanding.end() || found->second != data.ticket)
    {
        scope.sendFormattedWarning("[SWDL Control] DataHandler: answer of type %d for deleted data object %p dropped",
                                   static_cast<int>(data.type), static_cast<void*>(object));
        // Nobody continues the read sequence of the deleted object.
        if (data.type == CZySWDLDataHandlerEventData::TYPE_READ && data.handle >= 0)
        {
            int handle = data.handle;
            CZySWDLFileAccessHelper::close(handle);
        }
        return;
    }
    if (data.sourceState != CZySWDLDataHandlerEventData::NO_SOURCE_STATE)
    {
        object->setSourceState(data.sourceState);
    }
    switch (data.type)
    {
    case CZySWDLDataHandlerEventData::TYPE_OPEN:
        object->openFinished(data.size, data.handle);
        break;
    case CZySWDLDataHandlerEventData::TYPE_CLOSE:
        object->closeFinished();
        break;
    case CZySWDLDataHandlerEventData::TYPE_READ:
    {
        // The object gets a buffer of its own for the call, freed after it.
        std::vector<tZyUInt8> buffer(data.readBytes > 0 ? data.readBytes : 1u);
        data.bytes.copyFrom(buffer.data(), data.readBytes, 0);
        object->readFinished(data.readBytes, buffer.data(), data.handle);
        break;
    }
    default:
        object->writeFinished(data.written);
        break;
    }
}
