#ifndef SWDL_COMMON_ZYSWDLFILEDATAOPERATION_HPP
#define SWDL_COMMON_ZYSWDLFILEDATAOPERATION_HPP

// One file access of a file data object, run on the data handler's
// executor: open (a stat only), read or write through the robust file
// layer. It always answers with a CZySWDLDataHandlerEvent (null object
// aside); it never touches the object, whose new sourceState travels in
// the answer.
#include <swdl_common/ZySWDLEvents.hpp>

#include <runtime/ZyJob.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

class IZySWDLBaseData;

class CZySWDLFileDataOperation : public CZyJob
{
public:
    enum EKind
    {
        KIND_WRITE = 0,
        KIND_READ = 1,
        KIND_OPEN = 2
    };

    // Write: buffer not owned, may be null (an empty file).
    CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path, tZyUInt8 const* buffer,
                             tZyUInt32 size);
    // Read of up to size bytes; handle -1 opens the file.
    CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path, tZyInt32 handle, tZyUInt32 size);
    // Open (a stat).
    CZySWDLFileDataOperation(IZySWDLBaseData* dataObject, CZyString const& path, CZyString const& accessType);
    ~CZySWDLFileDataOperation() override;

    bool execute(int& scratch) override;

    // Copied into the answer: the handler's request number.
    void setTicket(tZyUInt64 ticket) { mTicket = ticket; }

private:
    void sendDataHandlerEvent();

    tZyUInt32 mKind;
    IZySWDLBaseData* mDataObject;
    CZyString mPath;
    CZyString mAccessType;
    tZyInt32 mHandle;
    tZyUInt32 mSize;
    tZyUInt8 const* mWriteBuffer;
    std::vector<tZyUInt8> mReadBuffer;
    tZyUInt32 mBytesRead;
    tZyUInt32 mBytesWritten;
    tZyUInt32 mSourceState;
    tZyUInt64 mTicket;
};

#endif
