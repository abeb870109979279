#ifndef SWDLPERIPH_GSWDLUBLOXCOM_HPP
#define SWDLPERIPH_GSWDLUBLOXCOM_HPP

// The byte channel to the GPS receiver: a serial device read and written
// with 2000 ms time-outs, whose baud rate is set through the terminal
// settings of the serial IO device. One thread at a time.
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

class CGSwdlUbloxCom
{
public:
    enum
    {
        TIMEOUT_MS = 2000
    };

    CGSwdlUbloxCom(CZyString const& gpsDevice, CZyString const& serialDevice);
    ~CGSwdlUbloxCom();

    bool SER_OPEN();
    void SER_CLOSE();
    // Bytes read; 0 when nothing came within 2000 ms or on an error.
    tZyUInt32 SER_READ(tZyUInt8* buffer, tZyUInt32 size);
    // Bytes the device took; 0 on an error.
    tZyUInt32 SER_WRITE(tZyUInt8 const* buffer, tZyUInt32 size);
    bool SER_DEVCTL(int command, void* data, int size, int* info);
    // Rates other than 19200, 38400, 57600 and 115200 become 9600. The
    // device is open again afterwards, also after a failure.
    bool SER_BAUDRATE(tZyUInt32 rate);
    // Modes 2..4 change the rate (true whatever the change gave); above 4 false.
    bool SER_MODE(tZyUInt32 mode, tZyUInt32 rate);
    bool isOpen() const { return mDevice.isOpened(); }

private:
    CZyIODevice mDevice;
    CZyString mGpsDevice;
    CZyString mSerialDevice;
};

#endif
