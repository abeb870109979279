#ifndef SWDL_SECURITY_PXRCRYPTO_HPP
#define SWDL_SECURITY_PXRCRYPTO_HPP

// The security implementation behind the wrapper: it feeds the process-wide
// digest and checks the tester's signature against it. The digest covers
// every byte of a download in order: a 512-byte window holds the latest
// bytes back until a later block or the final block pushes them in. Keys
// are not used.
#include <swdl_security/ZySecurityCalc.hpp>

class CPxrCrypto : public IZySecurityCalc
{
public:
    enum
    {
        WINDOW_SIZE = 512
    };
    // The process's instance, created on first use.
    static CPxrCrypto& instance();

    using IZySecurityCalc::addFileToSecurityCalc;
    void setKey(tZyUInt32 index, CZyString const& key, tZyInt32 value) override;
    tZyUInt32 checkKey(tZyUInt32 a, tZyUInt32 b) override;
    tZyInt32 checkSecurity(SZySecurityInfo const* info) override;
    void initSecurityCalc() override;
    void addToSecurityCalc(tZyUInt32 a, tZyUInt32 b) override;
    void addBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize) override;
    void ResetSecurityCalc() override;
    void setSecurityCalcSize(tZyUInt32 size) override;
    tZyUInt32 addFileToSecurityCalc(CZyString const& file, tZyUInt32 blockSize) override;

private:
    CPxrCrypto() {}
    tZyUInt8 mWindow[WINDOW_SIZE] = {};
    tZyUInt32 mHeld = 0;
};

#endif
