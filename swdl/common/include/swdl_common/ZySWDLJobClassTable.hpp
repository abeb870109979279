#ifndef SWDL_COMMON_ZYSWDLJOBCLASSTABLE_HPP
#define SWDL_COMMON_ZYSWDLJOBCLASSTABLE_HPP

// The job classes the factory can build, by class name ("CZyJobFileCopy",
// "CZyJobError", ...). Each job family registers its classes once at
// program start (registerSwdlHeadUnitJobs, registerSwdlPeripheralJobs); the
// factory builds through this table and links no job class itself.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CZySWDLDeviceController;
class CZySWDLJobBase;
class IZySWDLBaseData;

// The extra constructor arguments of a factory row; unused ones stay empty.
struct SZySWDLJobArgs
{
    CZyString text; // the file-copy job's string
    CZyString device1;
    CZyString device2;
    tZyUInt32 chipKind = 0;
    tZyUInt32 flag = 0;
};

// Builds one job, or null when it cannot.
typedef CZySWDLJobBase* (*tZySWDLJobCreatorFunc)(IZySWDLBaseData* dataObject, CZySWDLDeviceController* controller,
                                                 SZySWDLJobArgs const& args);

class CZySWDLJobClassTable
{
public:
    // The first registration of a name stays; false for a later one.
    static bool add(char const* className, tZySWDLJobCreatorFunc creator);
    // Null for an unregistered class or when the creator gave none.
    static CZySWDLJobBase* create(char const* className, IZySWDLBaseData* dataObject,
                                  CZySWDLDeviceController* controller, SZySWDLJobArgs const& args);
    static bool has(char const* className);
};

#endif
