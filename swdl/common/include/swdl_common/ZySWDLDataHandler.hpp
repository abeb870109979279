#ifndef SWDL_COMMON_ZYSWDLDATAHANDLER_HPP
#define SWDL_COMMON_ZYSWDLDATAHANDLER_HPP

// The requests with which a file data object moves its open, read and write
// off the calling thread. The data handler of the job framework performs
// them on its own executor and answers each through the object's
// openFinished, readFinished or writeFinished, in the thread that created
// the handler.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class IZySWDLBaseData;

class CZySWDLDataHandler
{
public:
    virtual ~CZySWDLDataHandler() {}
    // accessType "rb" (read) or "w+b" (read and write, created).
    virtual void openFile(IZySWDLBaseData* dataObject, CZyString const& path, CZyString const& accessType) = 0;
    virtual void readFromFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyInt32 handle,
                              tZyUInt32 length) = 0;
    // data must stay valid until the write is answered.
    virtual void writeToFile(IZySWDLBaseData* dataObject, CZyString const& path, tZyUInt8 const* data,
                             tZyUInt32 length) = 0;
};

#endif
