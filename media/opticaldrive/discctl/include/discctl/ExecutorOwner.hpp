// What the request executor reaches of its owner: the component (its
// mapping, its options, its drive errors and its state machine) and the
// interface implementation (the attributes it sets and invalidates).
#pragma once

#include <discctl/DriveErrorList.hpp>

#include <interfaces/DSYSOpticalDriveCtrl.hpp>

class CGSysOptDriveIntFSM;

class IGOptDriveIntExecutorOwner
{
public:
    virtual ~IGOptDriveIntExecutorOwner() {}
    // Derives the loader, pickup and slot attributes from the executor.
    virtual void processMappingState() = 0;
    virtual bool isLoadToPickup() const = 0;
    virtual bool isAllowInsert() const = 0;
    virtual DriveErrorList& driveErrorList() = 0;
    // Null while there is none.
    virtual CGSysOptDriveIntFSM* stateMachine() = 0;
};

class IGOptDriveIntAttributeSink
{
public:
    virtual ~IGOptDriveIntAttributeSink() {}
    virtual void setDriveInformation(DSYSOpticalDriveCtrl::DriveInformation const& info) = 0;
    virtual void setTemperature(tZyInt32 temperature) = 0;
    virtual void setLaserDiodeOn(bool on) = 0;
    virtual void invalidate(tZyUInt32 updateId) = 0;
    virtual void publishDriveErrors(DriveErrorList& errors) = 0;
};
