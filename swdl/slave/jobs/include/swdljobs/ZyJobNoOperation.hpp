#ifndef SWDLJOBS_ZYJOBNOOPERATION_HPP
#define SWDLJOBS_ZYJOBNOOPERATION_HPP

// "NOP": traces the data object's known parameters and succeeds.
#include <swdl_common/ZySWDLJobBase.hpp>

class CZyJobNoOperation : public CZySWDLJobBase
{
public:
    CZyJobNoOperation(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobNoOperation() override;
    bool startInWorkerThread() override { return true; }
    void execute() override;
};

#endif
