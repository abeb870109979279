#ifndef SWDLPERIPH_SATURNSPIHWACCESS_HPP
#define SWDLPERIPH_SATURNSPIHWACCESS_HPP

// The baseband access of the DAB and DMB modules: the two differ only in
// the class name their traces carry.
#include <swdlperiph/ISaturnHWAccess.hpp>

#include <corekit/ZyIODevice.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

// The trace points of one hardware-access class.
struct SSaturnHWScopes
{
    explicit SSaturnHWScopes(char const* scope);
    CZyTraceScopeDef ctor;
    CZyTraceScopeDef init;
    CZyTraceScopeDef busy;
    CZyTraceScopeDef write;
    CZyTraceScopeDef secure;
};

class CSaturnSpiHWAccess : public ISaturnHWAccess
{
public:
    ~CSaturnSpiHWAccess() override;
    bool Init(TZyVector<CZyString> const& list) override;
    bool WriteToSpi(tZyUInt8 const* buffer, tZyUInt32 length) override;
    bool GetBusyState(tZyUInt32 level, tZyUInt32 timeOutMs) override;
    void Close() override;
    // One piece with up to five write calls: the bytes written.
    tZyUInt32 writeSecureToSPI(tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs);

protected:
    // className: the name the traces give; scopes outlive the object.
    CSaturnSpiHWAccess(char const* className, SSaturnHWScopes const& scopes);

private:
    char const* mClassName;
    SSaturnHWScopes const& mScopes;
    CZyIODevice mBusyDevice;
    CZyIODevice mBootmodeDevice;
    CZyIODevice mResetDevice;
    CZyIODevice mSpiDevice;
};

#endif
