#ifndef SWDLJOBS_ZYJOBIOC_HPP
#define SWDLJOBS_ZYJOBIOC_HPP

// The I/O controller's five update jobs (tags "IOC..." and "GATEWAY...",
// by action): erase an area (request download), program it (transfer data,
// each block acknowledged before the next is read), verify it (transfer
// exit, CRC check), identify the head unit (device name, boot images) and
// invalidate, validate or activate a module. The first job of a process
// waits for the receiver-ready frame, at most 30 s.
#include <swdljobs/ZyJobIOCBase.hpp>

class CZyJobIOCIdent : public CZyJobIOCBase
{
public:
    CZyJobIOCIdent(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCIdent() override;
    void execute() override;
};

class CZyJobIOCErase : public CZyJobIOCBase
{
public:
    CZyJobIOCErase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCErase() override;
    void execute() override;
};

class CZyJobIOCProgram : public CZyJobIOCBase
{
public:
    CZyJobIOCProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCProgram() override;
    void execute() override;
};

class CZyJobIOCVerify : public CZyJobIOCBase
{
public:
    CZyJobIOCVerify(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCVerify() override;
    void execute() override;
};

class CZyJobIOCActivateDeactivate : public CZyJobIOCBase
{
public:
    CZyJobIOCActivateDeactivate(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobIOCActivateDeactivate() override;
    void execute() override;
};

#endif
