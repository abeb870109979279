#ifndef SWDL_MODULES_ERRORMGR_HPP
#define SWDL_MODULES_ERRORMGR_HPP

// The errors of a running download, in the order they occurred. A response
// that can carry an error carries the first one; the read-out writes the
// whole list to the trace and starts it afresh. Used in the control root's
// thread only.
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class IHeaderModuleOwner;

class CErrorMgr
{
public:
    explicit CErrorMgr(IHeaderModuleOwner* owner);
    virtual ~CErrorMgr();
    CErrorMgr(CErrorMgr const&) = delete;
    CErrorMgr& operator=(CErrorMgr const&) = delete;

    // Any value, duplicates and 0 included.
    void addError(tZyUInt32 code);
    bool hasError() const { return !mErrorList.empty(); }
    TZyVector<tZyUInt32> const& getErrorList() const { return mErrorList; }
    // The low 16 bits of the first entry, 0 for an empty list; empties it.
    tZyUInt16 GetInitialError();

private:
    IHeaderModuleOwner* mOwner;
    TZyVector<tZyUInt32> mErrorList;
};

#endif
