#ifndef SWDL_COMMON_ZYSWDLDATAHANDLER_HPP
#define SWDL_COMMON_ZYSWDLDATAHANDLER_HPP

// Moves the open, read and write of file data objects off the calling
// (service) thread: each request becomes a file-data operation on the
// handler's own executor, run in the order handed in, and its result comes
// back as an event to the thread that created the handler, which calls the
// object's openFinished, readFinished or writeFinished.
//
// The handler keeps the objects with requests under way. An object's
// destructor (in the handler's thread) withdraws it; an answer for a
// withdrawn object is traced and dropped, so nothing is written through a
// deleted object. Objects that used a handler are destroyed before it.
#include <swdl_common/ZySWDLEvents.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <map>

class IZySWDLBaseData;

class CZySWDLDataHandler : public IZySWDLDataHandlerEventConsumer
{
public:
    // name: the executor's thread, started with the first request.
    explicit CZySWDLDataHandler(char const* name);
    ~CZySWDLDataHandler() override;
    CZySWDLDataHandler(CZySWDLDataHandler const&) = delete;
    CZySWDLDataHandler& operator=(CZySWDLDataHandler const&) = delete;

    // accessType "rb" or "w+b" (traced only): an open states the file.
    virtual void openFile(IZySWDLBaseData* dataObject, CZyString const& path, CZyString const& accessType);
    // handle -1 opens the file first; a short read closes it again.
    virtual void readFromFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyInt32 handle, tZyUInt32 length);
    // Rewrites the whole file; data must stay valid until the answer.
    virtual void writeToFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyUInt8 const* data,
                             tZyUInt32 length);

    void processEvent(CZySWDLDataHandlerEvent const& event) override;

    // In the handler's thread.
    void withdraw(IZySWDLBaseData* dataObject);
    // The request number that answers for dataObject carry; 0 before its
    // first request.
    tZyUInt64 getTicket(IZySWDLBaseData* dataObject) const;
    // The operations handed over for dataObject whose answer has not been
    // processed yet: while there are any, the object must stay (a write
    // reads its data until it is done).
    tZyUInt32 getPendingOperations(IZySWDLBaseData* dataObject) const;

private:
    tZyUInt64 track(IZySWDLBaseData* dataObject);

    CZyJobExecutor mExecutor;
    // The objects that used the handler, until their destructor withdraws
    // them, with the request number of their answers.
    std::map<IZySWDLBaseData*, tZyUInt64> mOutstanding;
    // Unanswered operations by request number.
    std::map<tZyUInt64, tZyUInt32> mPending;
    tZyUInt64 mNextTicket;
};

#endif
