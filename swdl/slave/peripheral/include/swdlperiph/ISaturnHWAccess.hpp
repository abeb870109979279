#ifndef SWDLPERIPH_ISATURNHWACCESS_HPP
#define SWDLPERIPH_ISATURNHWACCESS_HPP

// The radio module's baseband chip as the flash jobs reach it: control
// lines, SPI and the busy line (GPIO#14), which the chip drives as its
// handshake. One object per job, used from the job's thread only.
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

class ISaturnHWAccess
{
public:
    enum
    {
        BUSY_LOW = 0,
        BUSY_HIGH = 1
    };

    virtual ~ISaturnHWAccess() {}
    // Opens the devices and resets the chip into its download mode. list:
    // the reference-clock chip's download files (the HD module only).
    virtual bool Init(TZyVector<CZyString> const& list) = 0;
    // Every byte to the baseband's SPI device, in pieces of at most 4096.
    virtual bool WriteToSpi(tZyUInt8 const* buffer, tZyUInt32 length) = 0;
    virtual bool IsAvailable() { return true; }
    // Waits until the busy line has level (BUSY_LOW, BUSY_HIGH), at most
    // timeOutMs from the call.
    virtual bool GetBusyState(tZyUInt32 level, tZyUInt32 timeOutMs) = 0;
    // Closes every device that is open; any number of times.
    virtual void Close() = 0;
};

#endif
