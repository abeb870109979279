#ifndef SWDL_SECURITY_ZYSECURITYCALC_HPP
#define SWDL_SECURITY_ZYSECURITYCALC_HPP

// The interface of a download's security calculation: blocks are streamed
// into it while they arrive, the check holds the result against the
// tester's security information. Callers take every non-negative result
// as accepted.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

enum ESecurityResult
{
    SEC_OK = 0,
    SEC_NOK = -1,           // no security information, or an unknown level
    SEC_NOK_SIGNATURE = -2, // the signature does not match
    SEC_NOK_CRC = -3,
    SEC_PENDING = -4 // the result follows through SecurityCalcResult
};

// What the tester sends with a download; signature points to length bytes
// (the signature record).
struct SZySecurityInfo
{
    tZyUInt32 crc;
    tZyUInt32 length;
    tZyUInt8 const* signature;
};

class IZySecurityCalc
{
public:
    virtual ~IZySecurityCalc() {}
    virtual void setKey(tZyUInt32 index, CZyString const& key, tZyInt32 value) = 0;
    virtual tZyUInt32 checkKey(tZyUInt32 a, tZyUInt32 b) = 0;
    virtual tZyInt32 checkSecurity(SZySecurityInfo const* info) = 0;
    virtual void initSecurityCalc() = 0;
    virtual void addToSecurityCalc(tZyUInt32 a, tZyUInt32 b) = 0;
    // The caller may reuse data as soon as the call returns.
    virtual void addBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize) = 0;
    virtual void ResetSecurityCalc() = 0;
    virtual void setSecurityCalcSize(tZyUInt32 size) = 0;
    virtual tZyUInt32 addFileToSecurityCalc(CZyString const& file, tZyUInt32 blockSize) = 0;
    virtual tZyUInt32 addFileToSecurityCalc(CZyString const& file) { return addFileToSecurityCalc(file, 8192); }
};

#endif
