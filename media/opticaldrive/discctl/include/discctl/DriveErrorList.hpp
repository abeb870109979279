// The drive errors of the interface attribute driveErrors, kept by the
// component and changed by the executor and the temperature handler; the
// flags tell the publisher whether and how to flush it.
#pragma once

#include <interfaces/DSYSOpticalDriveCtrl.hpp>

#include <corekit/ZyTypes.hpp>

#include <vector>

class DriveErrorList
{
public:
    DriveErrorList();

    // ERROR_NONE replaces every error; any other error replaces ERROR_NONE.
    void add(DSYSOpticalDriveCtrl::Error error);
    // The list never becomes empty: without errors it holds ERROR_NONE.
    void remove(DSYSOpticalDriveCtrl::Error error);
    void invalidate();

    std::vector<tZyUInt32> const& errors() const { return mErrors; }
    bool contains(DSYSOpticalDriveCtrl::Error error) const;
    bool isChanged() const { return mChanged; }
    bool isValid() const { return mValid; }
    void clearChanged() { mChanged = false; }

private:
    std::vector<tZyUInt32> mErrors;
    bool mChanged;
    bool mValid;
};
