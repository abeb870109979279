#include <discctl/DriveErrorList.hpp>

#include <algorithm>

DriveErrorList::DriveErrorList() : mErrors(1, DSYSOpticalDriveCtrl::ERROR_NONE), mChanged(false), mValid(false) {}

bool DriveErrorList::contains(DSYSOpticalDriveCtrl::Error error) const
{
    return std::find(mErrors.begin(), mErrors.end(), tZyUInt32(error)) != mErrors.end();
}

void DriveErrorList::add(DSYSOpticalDriveCtrl::Error error)
{
    if (contains(error))
    {
        return;
    }
    if (error == DSYSOpticalDriveCtrl::ERROR_NONE)
    {
        mErrors.clear();
    }
    else
    {
        mErrors.erase(std::remove(mErrors.begin(), mErrors.end(), tZyUInt32(DSYSOpticalDriveCtrl::ERROR_NONE)),
                      mErrors.end());
    }
    mErrors.push_back(error);
    mChanged = true;
    mValid = true;
}

void DriveErrorList::remove(DSYSOpticalDriveCtrl::Error error)
{
    if (error == DSYSOpticalDriveCtrl::ERROR_NONE || !contains(error))
    {
        return;
    }
    mErrors.erase(std::remove(mErrors.begin(), mErrors.end(), tZyUInt32(error)), mErrors.end());
    if (mErrors.empty())
    {
        mErrors.push_back(DSYSOpticalDriveCtrl::ERROR_NONE);
    }
    mChanged = true;
    mValid = true;
}

void DriveErrorList::invalidate()
{
    if (mValid)
    {
        mChanged = true;
        mValid = false;
        mErrors.clear();
    }
}
