#ifndef SWDLPERIPH_SATURNHDHWACCESS_HPP
#define SWDLPERIPH_SATURNHDHWACCESS_HPP

// The HD module's baseband: reset "/dev/sysregs/DT_IBOC_RESET", active when
// 0. Its reference clock comes from the Dirana chip, which Init starts
// first with the seven download files of the list.
#include <swdlperiph/ISaturnHWAccess.hpp>

#include <corekit/ZyIODevice.hpp>

class CSaturnHDHWAccess : public ISaturnHWAccess
{
public:
    enum
    {
        SPI_BASEBAND = 0,
        SPI_DIRANA = 1
    };

    CSaturnHDHWAccess();
    ~CSaturnHDHWAccess() override;
    bool Init(TZyVector<CZyString> const& list) override;
    bool WriteToSpi(tZyUInt8 const* buffer, tZyUInt32 length) override;
    bool GetBusyState(tZyUInt32 level, tZyUInt32 timeOutMs) override;
    void Close() override;

    // One piece to the baseband (SPI_BASEBAND) or the Dirana (SPI_DIRANA)
    // with up to five write calls: the bytes written.
    tZyUInt32 writeToSPI(tZyUInt8 const* buffer, tZyUInt32 length, int timeOutMs, int device);
    bool startDirana(TZyVector<CZyString> const& list);
    bool sendFWFiletoDirana(char const* fileName);

private:
    CZyIODevice mBusyDevice;
    CZyIODevice mBootmodeDevice;
    CZyIODevice mResetDevice;
    CZyIODevice mSpiDevice;
    CZyIODevice mDiranaI2cDevice;
    CZyIODevice mDiranaResetDevice;
    CZyIODevice mDiranaSpiDevice;
};

#endif
