#ifndef SWDLPERIPH_SIRIUSXMLINK_HPP
#define SWDLPERIPH_SIRIUSXMLINK_HPP

// The satellite-radio module's serial link on "/dev/ser4": the connection
// (opened once line and module are in download mode, reset on closing),
// its link-layer frames (DE C6, sequence number, payload type, length,
// payload, 16-bit check value) and the module's control lines and speed
// switch from 57600 to 921600 Bd. All synchronous, in the caller's thread.
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyTypes.hpp>

class CSiriusXmSerCom
{
public:
    CSiriusXmSerCom();
    virtual ~CSiriusXmSerCom();

    static char const* portPath();

    bool Init();
    // Reads exactly length bytes, each device read waiting at most
    // timeoutMs; length becomes the bytes received.
    bool Read(tZyUInt8* buffer, tZyUInt32& length, tZyUInt32 timeoutMs);
    bool Write(tZyUInt8 const* buffer, tZyUInt32 length);
    bool PurgeComm();
    bool Close();
    bool isOpen() const { return mDevice.isOpened(); }

private:
    CZyIODevice mDevice;
};

class CSiriusXmLinkLayer : public CSiriusXmSerCom
{
public:
    enum
    {
        SYNC_1 = 0xDE,
        SYNC_2 = 0xC6,
        HEADER_SIZE = 6,
        FRAME_OVERHEAD = 8
    };
    CSiriusXmLinkLayer();
    ~CSiriusXmLinkLayer() override;

    static tZyUInt16 calcCheckValue(tZyUInt8 const* data, tZyUInt32 length);

    // Frames payload (type 1) with the next sequence number.
    bool Write(tZyUInt8 const* payload, tZyUInt16 length);
    // size: capacity in, payload length out.
    bool Read(tZyUInt8* buffer, tZyUInt32& size, tZyUInt32 timeoutMs);
    tZyUInt8 sequenceNumber() const { return mSequence; }

private:
    tZyUInt8 mSequence;
};

class CSiriusXmBaudrateAdjust
{
public:
    static CSiriusXmBaudrateAdjust& getInstance();
    virtual ~CSiriusXmBaudrateAdjust();

    static char const* resetLinePath();
    static char const* powerLinePath();

    bool AdjustSiriusXMControlLines(bool resetOnly);
    bool SetSerialBaudrate(tZyUInt32 baudrate, char const* device);
    bool PrepareModuleForDownload(char const* device);
    bool PrepSerialAndModuleForDownload(char const* device);

private:
    CSiriusXmBaudrateAdjust();
};

#endif
