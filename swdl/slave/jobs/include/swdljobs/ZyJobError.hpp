#ifndef SWDLJOBS_ZYJOBERROR_HPP
#define SWDLJOBS_ZYJOBERROR_HPP

// The job of a data object no job could be made for: it ends at once with
// 0x9000, so the master learns of the failure on the normal result path.
#include <swdl_common/ZySWDLJobBase.hpp>

class CZyJobError : public CZySWDLJobBase
{
public:
    CZyJobError(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobError() override;
    bool startInWorkerThread() override;
    void execute() override;

private:
    tZyUInt32 mResultCode;
};

#endif
