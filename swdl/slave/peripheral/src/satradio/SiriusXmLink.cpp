// The satellite-radio module's serial connection, link layer and speed
// switch.
#include <swdlperiph/SiriusXmLink.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <plat/fd.h>

#include <cassert>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <termios.h>
#include <vector>

namespace
{
// Connects to the satellite-radio module over a serial port and exchanges checked frames with it.
// CSiriusXmBaudrateAdjust power-cycles the module, sends it a start command at the normal speed
// and then moves the port to the download speed, using handles of its own that it closes again.
// CSiriusXmSerCom keeps the port open for the data and reads exact lengths, and CSiriusXmLinkLayer
// wraps payloads in sync bytes, sequence number, type, length and check value. Init has to succeed
// before the first Read or Write; Close shuts the port and resets the module.
#define SERCOM_SCOPE SWDLPERIPH_SCOPE("CSiriusXmSerComSiriusXM")
#define LINK_SCOPE SWDLPERIPH_SCOPE("CSiriusXmLinkLayer")
#define BAUD_SCOPE SWDLPERIPH_SCOPE("CSiriusXmBaudrateAdjust")
CZyTraceScopeDef const sCtor(SERCOM_SCOPE, "ctor");
CZyTraceScopeDef const sInit(SERCOM_SCOPE, "Init");
CZyTraceScopeDef const sWrite(SERCOM_SCOPE, "Write");
CZyTraceScopeDef const sRead(SERCOM_SCOPE, "Read");
CZyTraceScopeDef const sPrint(SERCOM_SCOPE, "PrintOutCommunication");
CZyTraceScopeDef const sPurge(SERCOM_SCOPE, "PurgeComm");
CZyTraceScopeDef const sClose(SERCOM_SCOPE, "Close");
CZyTraceScopeDef const sLinkWrite(LINK_SCOPE, "Write");
CZyTraceScopeDef const sLinkRead(LINK_SCOPE, "Read");
CZyTraceScopeDef const sBaudCtor(BAUD_SCOPE, "constructor");
CZyTraceScopeDef const sPrepBoth(BAUD_SCOPE, "PrepSerialAndModuleForDownload");
CZyTraceScopeDef const sSetBaud(BAUD_SCOPE, "SetSerialBaudrate");
CZyTraceScopeDef const sPrepModule(BAUD_SCOPE, "PrepareModuleForDownload");
CZyTraceScopeDef const sLines(BAUD_SCOPE, "AdjustSiriusXMControlLines");

char const* const kPort = "/dev/ser4";
// Speed at which the start command is sent and answered after the power cycle.
constexpr tZyUInt32 kNormalBaud = 57600;
// Speed for all later traffic, set on the port only after the module has accepted the start
// command.
constexpr tZyUInt32 kDownloadBaud = 921600;
constexpr int kStartAttempts = 5;
// A complete frame in the layout that Write builds, sent as it stands. Its last two bytes are the
// check value of the ten before them, so a change to any of those needs a new check value.
tZyUInt8 const kStartCommand[12] = {0xDE, 0xC6, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00, 0xCC, 0xAC};

std::string hex(tZyUInt8 const* b, size_t n)
{
    std::string s;
    // Two digits, a space and the terminator; the resulting text ends with a space, and no bytes
    // give an empty text.
    char two[4];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(two, sizeof two, "%02X ", b[i]);
        s += two;
    }
    return s;
}

// One byte of the link layer's read.
bool readByte(CSiriusXmSerCom& com, tZyUInt8& b, tZyUInt32 timeoutMs)
{
    // Read takes the length by reference and writes back what it got, so it needs a variable.
    tZyUInt32 n = 1;
    return com.Read(&b, n, timeoutMs);
}

// The check value of data after the bytes that gave s.
tZyUInt16 continueCheckValue(tZyUInt32 s, tZyUInt8 const* data, tZyUInt32 length)
{
    // With s = 0 it starts afresh; with an earlier result it goes on as if both pieces were one
    // run, which lets the header and the payload be checked apart. From 0 the byte 0xDE gives
    // 0xDFDE, and 0xC6 after that gives 0x85A5.
    for (tZyUInt32 i = 0; i < length; ++i)
    {
        tZyUInt32 const t = s + data[i];
        tZyUInt32 const u = t + 0x100 + ((t & 0xFF) << 8);
        // Folds the carry above 16 bits back into the lowest bit and cuts to 16 bits. For 0xC6 in
        // the example u is 0x185A4, which becomes 0x85A5.
        s = (u ^ (u >> 16)) & 0xFFFF;
    }
    return static_cast<tZyUInt16>(s);
}

speed_t speedOf(tZyUInt32 baud)
{
    switch (baud)
    {
    case 57600:
        return B57600;
    case 921600:
        return B921600;
    case 115200:
        return B115200;
    case 9600:
        return B9600;
    default:
        // Stands for a speed that is not supported; SetSerialBaudrate refuses it, since setting B0
        // on a line means hanging up.
        return B0;
    }
}
} // namespace

// ---- CSiriusXmSerCom ----

CSiriusXmSerCom::CSiriusXmSerCom()
{
    CZyTraceScope(sCtor).sendMessage("[SIRIUS XM] [CSiriusXmSerCom]: ctor");
}

CSiriusXmSerCom::~CSiriusXmSerCom()
{
    // Only the port is closed here; the reset of the module belongs to Close.
    if (mDevice.isOpened())
    {
        mDevice.close();
    }
}

char const* CSiriusXmSerCom::portPath()
{
    return kPort;
}

// Brings up the module and the port. The speed switch comes first, since it power-cycles the
// module and works on the port through its own handles. A port that is already open is kept, so
// Init may be called again without Close.
bool CSiriusXmSerCom::Init()
{
    CZyTraceScope const scope(sInit);
    if (!CSiriusXmBaudrateAdjust::getInstance().PrepSerialAndModuleForDownload(kPort))
    {
        return false;
    }
    if (!mDevice.isOpened())
    {
        scope.sendFormattedMessage("[SIRIUS XM] [CSiriusXmSerCom]: Opening Serial Connection: %s", kPort);
        if (!mDevice.open(kPort, CZyIODevice::ACCESS_READ_WRITE))
        {
            scope.sendFormattedError("[SIRIUS XM] [CSiriusXmSerCom] Unable to open device %s", kPort);
            return false;
        }
    }
    // Bytes left over from the power-up and the speed switch would otherwise be taken for the
    // start of the first answer.
    PurgeComm();
    scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom] SWDL Communication established for Sirius XM Tuner Update");
    return true;
}

// Reads until length bytes are there, over as many device reads as that takes. timeoutMs applies
// to each of them, so the total can be longer. On return length is the full count on success, the
// bytes that came before a timeout, or 0 after an error. A length of 0 succeeds without touching
// the device.
bool CSiriusXmSerCom::Read(tZyUInt8* buffer, tZyUInt32& length, tZyUInt32 timeoutMs)
{
    CZyTraceScope const scope(sRead);
    assert(buffer != nullptr);
    // The assert disappears in builds with NDEBUG; this check stays.
    if (buffer == nullptr)
    {
        length = 0;
        return false;
    }
    tZyUInt32 const want = length;
    tZyUInt32 got = 0;
    while (got < want)
    {
        int const r = mDevice.read(buffer + got, static_cast<int>(want - got), static_cast<int>(timeoutMs));
        if (r == 0)
        {
            scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom]:Timeout during read operation for SiriusXM moduel");
            // The partial count matters to PurgeComm, which tells a quiet line from one that has
            // just delivered its last bytes.
            length = got;
            return false;
        }
        if (r < 0)
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmSerCom]: General Error during read on SiriusXM");
            length = 0;
            return false;
        }
        got += static_cast<tZyUInt32>(r);
    }
    length = got;
    return true;
}

bool CSiriusXmSerCom::Write(tZyUInt8 const* buffer, tZyUInt32 length)
{
    CZyTraceScope const scope(sWrite);
    assert(buffer != nullptr);
    if (buffer == nullptr)
    {
        return false;
    }
    int const w = mDevice.write(buffer, static_cast<int>(length), 1000);
    // A partly written frame counts as a failure; the remainder is not sent afterwards.
    if (w != static_cast<int>(length))
    {
        scope.sendError("[SIRIUS XM] [CSiriusXmSerCom]: Unable to Write to RS232 for SiriusXM Module");
        return false;
    }
    return true;
}

// Discards input until the line has been quiet for 10 ms. With 11 bytes waiting, the first read
// takes 8, the second times out with 3 and the loop goes on, and the third gets none and ends it.
bool CSiriusXmSerCom::PurgeComm()
{
    CZyTraceScope const scope(sPurge);
    scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom]: Purgeing serial com buffer...");
    tZyUInt8 b[8];
    for (;;)
    {
        tZyUInt32 n = sizeof b;
        // A read error sets n to 0 as well, so it also ends the loop.
        if (!Read(b, n, 10) && n == 0)
        {
            break;
        }
    }
    scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom]: Com Buffer is empty nothing more to read");
    return true;
}

// Closes the port and then resets the module without cutting its power. The reset happens even if
// the port was not open, and the result is true whatever becomes of the control lines.
bool CSiriusXmSerCom::Close()
{
    CZyTraceScope const scope(sClose);
    scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom]:Closeing Serial Connetrion for SiriusXM module");
    if (mDevice.isOpened())
    {
        mDevice.close();
    }
    scope.sendMessage("[SIRIUS XM] [CSiriusXmSerCom]: Doing a reset of the siriusXM tuner to start the new Firmware");
    CSiriusXmBaudrateAdjust::getInstance().AdjustSiriusXMControlLines(true);
    return true;
}

// ---- CSiriusXmLinkLayer ----

CSiriusXmLinkLayer::CSiriusXmLinkLayer() : mSequence(1) {}

CSiriusXmLinkLayer::~CSiriusXmLinkLayer() = default;

tZyUInt16 CSiriusXmLinkLayer::calcCheckValue(tZyUInt8 const* data, tZyUInt32 length)
{
    // Starts from 0, for a check over one continuous block.
    return continueCheckValue(0, data, length);
}

// Builds a frame of 6 header bytes, payload and 2 check bytes, and sends it in one write. The
// sequence number moves on with every call, even when the write fails.
bool CSiriusXmLinkLayer::Write(tZyUInt8 const* payload, tZyUInt16 length)
{
    CZyTraceScope const scope(sLinkWrite);
    std::vector<tZyUInt8> frame(FRAME_OVERHEAD + static_cast<size_t>(length));
    frame[0] = SYNC_1;
    frame[1] = SYNC_2;
    frame[2] = mSequence++;
    // Type 1 marks a message; Read skips frames with type 0 as keep-alives.
    frame[3] = 1;
    frame[4] = static_cast<tZyUInt8>(length >> 8);
    frame[5] = static_cast<tZyUInt8>(length);
    for (tZyUInt16 i = 0; i < length; ++i)
    {
        frame[HEADER_SIZE + i] = payload[i];
    }
    // Must come after all header fields are set, since the value covers them too. It is appended
    // high byte first, like the length.
    tZyUInt16 const cv = calcCheckValue(frame.data(), HEADER_SIZE + length);
    frame[HEADER_SIZE + length] = static_cast<tZyUInt8>(cv >> 8);
    frame[HEADER_SIZE + length + 1] = static_cast<tZyUInt8>(cv);
    return CSiriusXmSerCom::Write(frame.data(), FRAME_OVERHEAD + static_cast<tZyUInt32>(length));
}

// Delivers the payload of the next frame that is not a keep-alive. size is the room in buffer on
// entry and the payload length on success. Failures set it to 0, except for a payload that is too
// long, where it can be 3. Keep-alives pass through the same buffer, so its content means nothing
// after a failure.
bool CSiriusXmLinkLayer::Read(tZyUInt8* buffer, tZyUInt32& size, tZyUInt32 timeoutMs)
{
    CZyTraceScope const scope(sLinkRead);
    tZyUInt32 const capacity = size;
    tZyUInt64 const start = CGSwdlToolbox::getMonotonicMs();
    tZyUInt32 timeout = timeoutMs;
    for (;;)
    {
        tZyUInt8 b = 0;
        // Only this first byte waits for the caller's timeout. Once a frame has begun, each later
        // read is given 1 ms.
        if (!readByte(*this, b, timeout))
        {
            scope.sendFormattedError(
                "[SIRIUS XM] [CSiriusXmLinkLayer] nothing has been received within the specifyed time %dms", timeout);
            size = 0;
            return false;
        }
        // The sync: a DE followed by anything but C6 is dropped as a pair.
        for (;;)
        {
            // Skips bytes until the first sync byte turns up. The search has no byte limit, but a
            // gap of more than the 1 ms wait ends the whole read.
            while (b != SYNC_1)
            {
                if (!readByte(*this, b, 1))
                {
                    scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: Unable to read out the first sync byte");
                    size = 0;
                    return false;
                }
            }
            if (!readByte(*this, b, 1))
            {
                scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: Unable to read out the second sync byte");
                size = 0;
                return false;
            }
            if (b == SYNC_2)
            {
                break;
            }
            if (!readByte(*this, b, 1))
            {
                scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: Unable to read out the first sync byte");
                size = 0;
                return false;
            }
        }
        // The sync bytes are already consumed; they are put back here because the check value
        // covers them.
        tZyUInt8 header[HEADER_SIZE] = {SYNC_1, SYNC_2, 0, 0, 0, 0};
        if (!readByte(*this, header[2], 1))
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: unable to read out seqnumber");
            size = 0;
            return false;
        }
        scope.sendFormattedMessage("[SIRIUS XM] [CSiriusXmLinkLayer]: seqNumber = %d", header[2]);
        if (!readByte(*this, header[3], 1))
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: unable to read out payloadType");
            size = 0;
            return false;
        }
        scope.sendFormattedMessage("[SIRIUS XM] [CSiriusXmLinkLayer]: payloadType = %d", header[3]);
        // Holds the wanted count on entry and the received count afterwards, which is why it is
        // set again before the check value is read.
        tZyUInt32 two = 2;
        if (!CSiriusXmSerCom::Read(header + 4, two, 1))
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: unable to read out NumPayloadBytes");
            size = 0;
            return false;
        }
        tZyUInt32 const n = static_cast<tZyUInt32>(header[4]) << 8 | header[5];
        // Checked before any payload byte is stored. n is 4 or more once capacity is at least 3,
        // so the three bytes read below do belong to the payload.
        if (n > capacity)
        {
            scope.sendFormattedError("[SIRIUS XM] [CSiriusXmLinkLayer]: cant coppy to buffer, answer to long "
                                     "numPayload (%d) > buffSize (%d)",
                                     n, capacity);
            tZyUInt8 lead[3] = {0, 0, 0};
            tZyUInt32 three = 3;
            if (capacity < 3 || !CSiriusXmSerCom::Read(lead, three, 1))
            {
                size = 0;
                return false;
            }
            scope.sendFormattedError(
                "[SIRIUS XM] [CSiriusXmLinkLayer]: OP Code of the unexpected CMD is: 0x%.4x, TID is 0x%X",
                static_cast<unsigned>(lead[0] << 8 | lead[1]), lead[2]);
            // The op code and transaction id are handed out although the call fails; size 3 sets
            // this case apart from the other failures.
            buffer[0] = lead[0];
            buffer[1] = lead[1];
            buffer[2] = lead[2];
            size = 3;
            return false;
        }
        tZyUInt32 got = n;
        // A frame may have no payload at all; then the check value follows the header directly.
        if (n > 0 && !CSiriusXmSerCom::Read(buffer, got, 1))
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: unable to read Payloadbytes");
            size = 0;
            return false;
        }
        tZyUInt8 cvBytes[2];
        two = 2;
        if (!CSiriusXmSerCom::Read(cvBytes, two, 1))
        {
            scope.sendError("[SIRIUS XM] [CSiriusXmLinkLayer]: unable to read Checkvalue");
            size = 0;
            return false;
        }
        // Over the header as received and the payload, without a copy.
        tZyUInt16 const s = continueCheckValue(calcCheckValue(header, HEADER_SIZE), buffer, n);
        // High byte first, as Write sends it.
        tZyUInt16 const received = static_cast<tZyUInt16>(cvBytes[0] << 8 | cvBytes[1]);
        if (s != received)
        {
            scope.sendFormattedError("[SIRIUS XM] [CSiriusXmLinkLayer]: chekValueCalc (0x%x) != checkValue (0x%x)", s,
                                     received);
            size = 0;
            return false;
        }
        // Any type other than 0 is a message for the caller. One without payload makes the call
        // fail with size 0.
        if (header[3] != 0)
        {
            size = n;
            return n != 0;
        }
        tZyUInt64 const spent = CGSwdlToolbox::getMonotonicMs() - start;
        // The time is measured from the start of the call over all keep-alives. The check also
        // keeps the subtraction below from wrapping round.
        if (spent > timeoutMs)
        {
            scope.sendMessage("[SIRIUS XM] [CSiriusXmLinkLayer]: Timeout to many LL commands");
            size = 0;
            return false;
        }
        // Keep-alives do not extend the wait: with 200 ms allowed and 150 ms spent, the next frame
        // has to start within 50 ms.
        timeout = timeoutMs - static_cast<tZyUInt32>(spent);
    }
}

// ---- CSiriusXmBaudrateAdjust ----

CSiriusXmBaudrateAdjust::CSiriusXmBaudrateAdjust()
{
    CZyTraceScope(sBaudCtor).sendMessage("[SIRIUS XM] CSiriusXmBaudrateAdjust constructor");
}

CSiriusXmBaudrateAdjust::~CSiriusXmBaudrateAdjust() = default;

CSiriusXmBaudrateAdjust& CSiriusXmBaudrateAdjust::getInstance()
{
    // Created on the first call and shared by all connections; since C++11 the language makes that
    // creation happen once even with several threads.
    static CSiriusXmBaudrateAdjust instance;
    return instance;
}

char const* CSiriusXmBaudrateAdjust::resetLinePath()
{
    return "/dev/sysregs/DAB2Rst";
}

char const* CSiriusXmBaudrateAdjust::powerLinePath()
{
    return "/dev/sysregs/SDARS_PWR_EN";
}

// Drives the reset line and, unless resetOnly is set, the power line of the module. The call
// blocks for its fixed pauses: 1000 ms with the power cycle, 800 ms without. The lines take the
// byte values 1 and 0, not the characters.
bool CSiriusXmBaudrateAdjust::AdjustSiriusXMControlLines(bool resetOnly)
{
    CZyTraceScope const scope(sLines);
    scope.sendMessage("[SIRIUS XM] Setting the control Lines for siriusXM Moduel..");
    CZyIODevice reset;
    CZyIODevice power;
    if (!reset.open(resetLinePath(), CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("[SIRIUS XM] Unable to open %s for pulling the reset", resetLinePath());
        return false;
    }
    // Both lines are opened before the first write, so a missing one leaves the module as it was.
    if (!power.open(powerLinePath(), CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("[SIRIUS XM] Unable to open %s to Enabel Power", powerLinePath());
        reset.close();
        return false;
    }
    tZyUInt8 const one = 1;
    tZyUInt8 const zero = 0;
    // Reset goes to 1 before the power is touched and stays there until the power has been back
    // for 300 ms.
    reset.write(&one, 1, 1000);
    if (!resetOnly)
    {
        power.write(&zero, 1, 1000);
        // Leaves the power off for 200 ms before it is switched on again.
        ZyOperatingSystem::sleepMs(200);
        power.write(&one, 1, 1000);
    }
    ZyOperatingSystem::sleepMs(300);
    reset.write(&zero, 1, 1000);
    scope.sendMessage("[SIRIUS XM] control Lines for siriusXM Moduel are set now..");
    // Gives the module time to start after the reset is released, before a caller talks to it.
    ZyOperatingSystem::sleepMs(500);
    reset.close();
    power.close();
    return true;
}

// Sets the port to raw 8-bit transfer with one stop bit, no parity and the given speed. The
// descriptor is closed again here, so callers rely on the device keeping the settings for the
// handle they open next.
bool CSiriusXmBaudrateAdjust::SetSerialBaudrate(tZyUInt32 baudrate, char const* device)
{
    CZyTraceScope const scope(sSetBaud);
    // O_NOCTTY keeps the serial port from becoming the controlling terminal of the process.
    int const fd = plat_open(device, O_RDWR | O_NOCTTY);
    if (fd < 0)
    {
        scope.sendFormattedError("[SIRIUS XM] SetSerialBaudrate: Unable to open %s", device);
        return false;
    }
    struct termios t = {};
    bool ok = tcgetattr(fd, &t) == 0;
    if (ok)
    {
        scope.sendFormattedMessage("[SIRIUS XM] Initial Input baud: %d", static_cast<int>(cfgetispeed(&t)));
        scope.sendFormattedMessage("[SIRIUS XM] Initial Output baud: %d", static_cast<int>(cfgetospeed(&t)));
        scope.sendFormattedMessage("[SIRIUS XM] initial termios_p.c_cflag = 0x%x", static_cast<unsigned>(t.c_cflag));
        tcflag_t const wanted = HUPCL | CREAD | CS8;
        // CBAUD masks out the speed bits, so only the other flags are compared. The assignment
        // below keeps the current speed, which is replaced further down.
        if ((t.c_cflag & ~CBAUD) != wanted)
        {
            t.c_cflag = wanted | (t.c_cflag & CBAUD);
            scope.sendFormattedMessage("[SIRIUS XM] setting termios_p.c_cflag to (HUPCL | CREAD | CS8)  that is 0x%x",
                                       static_cast<unsigned>(wanted));
        }
        t.c_cflag &= ~PARENB;
        scope.sendFormattedMessage("[SIRIUS XM] clearing usage of Parity -> termios_p.c_cflag = 0x%x",
                                   static_cast<unsigned>(t.c_cflag));
        t.c_cflag &= ~CSTOPB;
        scope.sendFormattedMessage("[SIRIUS XM] Adjust to use only one stop bit -> termios_p.c_cflag = 0x%x",
                                   static_cast<unsigned>(t.c_cflag));
        // With software flow control the driver would treat the data bytes 0x11 and 0x13 as start
        // and stop signs and take them out of the frames.
        t.c_iflag &= ~(IXOFF | IXON);
        scope.sendFormattedMessage("[SIRIUS XM] Clearing usage of flow Control (IXOFF IXON)-> termios_p.c_iflag = 0x%x",
                                   static_cast<unsigned>(t.c_iflag));
        // ICRNL would turn a received 0x0D into 0x0A, and the check value would no longer match.
        t.c_iflag &= ~(BRKINT | ICRNL);
        scope.sendFormattedMessage("[SIRIUS XM] Clearing usage of  Signal interrupt on break (BRKINT) and Map CR to NL "
                                   "on input (ICRNL )-> termios_p.c_iflag = 0x%x",
                                   static_cast<unsigned>(t.c_iflag));
        // Turns off line mode, echo and signal characters: input is available without a newline,
        // and nothing received is sent back to the module.
        t.c_lflag = 0;
        scope.sendFormattedMessage("[SIRIUS XM] termios_p.c_lflag = 0x%x", static_cast<unsigned>(t.c_lflag));
        // Output goes out unchanged, with no newline translation inside frames.
        t.c_oflag &= ~OPOST;
        scope.sendFormattedMessage("[SIRIUS XM] termios_p.c_oflag = 0x%x", static_cast<unsigned>(t.c_oflag));
        // Reads return what has come; CZyIODevice bounds the wait.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        speed_t const speed = speedOf(baudrate);
        // The two cfset calls change only the structure; tcsetattr applies it to the port. With
        // TCSAFLUSH it first waits until pending output is sent and discards input not yet read.
        if (speed == B0 || cfsetispeed(&t, speed) != 0)
        {
            scope.sendError("[SIRIUS XM] cfsetispeed");
            ok = false;
        }
        else if (cfsetospeed(&t, speed) != 0)
        {
            scope.sendError("[SIRIUS XM] cfsetospeed");
            ok = false;
        }
        else if (tcsetattr(fd, TCSAFLUSH, &t) != 0)
        {
            scope.sendError("[SIRIUS XM] tcsetattr: unable to set baudrate to serial device");
            ok = false;
        }
        else
        {
            scope.sendFormattedMessage("[SIRIUS XM] speed set to %d", baudrate);
        }
    }
    else
    {
        scope.sendError("[SIRIUS XM] tcsetattr: unable to set baudrate to serial device");
    }
    plat_close(fd);
    return ok;
}

// Cycles the module's power and asks it to change to the download speed. The port must already be
// at the normal speed, because both the command and its answer travel at that speed.
bool CSiriusXmBaudrateAdjust::PrepareModuleForDownload(char const* device)
{
    CZyTraceScope const scope(sPrepModule);
    if (!AdjustSiriusXMControlLines(false))
    {
        return false;
    }
    scope.sendFormattedMessage("[SIRIUS XM] Opening Serial Connection for LL CMD: %s ", device);
    CZyIODevice port;
    if (!port.open(device, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendError("[SIRIUS XM] Unable to open Serial Connection for Sirius LL CMD");
        return false;
    }
    scope.sendMessage("[SIRIUS XM] Prugeing serial read buffer...");
    tZyUInt8 b = 0;
    // Empties the input one byte at a time until nothing comes for 10 ms or the read fails, so
    // that old bytes are not mistaken for the answer.
    while (port.read(&b, 1, 10) > 0)
    {
    }
    scope.sendMessage("[SIRIUS XM] ...Done");
    // Only a missing or wrong answer leads to another try; a failed write ends the function at
    // once. With 2 seconds for each answer, a silent module takes about 10 seconds.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt)
    {
        if (port.write(kStartCommand, sizeof kStartCommand, 10) <= 0)
        {
            scope.sendError("[SIRIUS XM] Unable to write LL Start Cmd");
            port.close();
            return false;
        }
        scope.sendFormattedMessage("[SIRIUS XM] Writing LL Start CMD to %s which is:", device);
        CZyTraceScope(sPrint).sendMessage(hex(kStartCommand, sizeof kStartCommand).c_str());
        // Zeroed for each attempt, because the fields below are worked out and traced even if
        // little or nothing was received.
        tZyUInt8 answer[11] = {};
        int const got = port.read(answer, sizeof answer, 2000);
        if (got > 0)
        {
            scope.sendFormattedMessage("[SIRIUS XM] following bytes (numBytes %d) received:", got);
            CZyTraceScope(sPrint).sendMessage(hex(answer, static_cast<size_t>(got)).c_str());
        }
        // The answer is a frame of 11 bytes: 6 of header, the op code in bytes 6 and 7, the status
        // in byte 8 and the check value of the first nine in bytes 9 and 10.
        unsigned const op = static_cast<unsigned>(answer[6] << 8 | answer[7]);
        unsigned const calc = CSiriusXmLinkLayer::calcCheckValue(answer, 9);
        unsigned const rec = static_cast<unsigned>(answer[9] << 8 | answer[10]);
        // The length has to be tested along with the rest, since a shorter answer would leave
        // zeros in the status byte, where 0 means success.
        if (got == 11 && answer[8] == 0 && op == 0x0001 && calc == rec)
        {
            scope.sendMessage("[SIRIUS XM] Module sucessfully set to downloadspeed");
            port.close();
            return true;
        }
        scope.sendFormattedMessage(
            "[SIRIUS XM] Module not successfully set to downloadspeed bytes read: %d, status byte "
            "%d, retryCnt %d, opCodeMsgRec 0x%x, checkSumRecCalc 0x%x,checksumReceive 0x%x ",
            got, answer[8], attempt, op, calc, rec);
    }
    scope.sendFormattedError("[SIRIUS XM] Unable to set siriusXM Module to Download speed after %d retryCnts",
                             kStartAttempts);
    port.close();
    return false;
}

// Takes port and module to the download speed in step: port to 57600, start command, port to
// 921600. Raising the port speed earlier would lose the module's answer, which still comes at the
// old speed. If the start command fails, the port stays at the normal speed, and a new call begins
// again from there.
bool CSiriusXmBaudrateAdjust::PrepSerialAndModuleForDownload(char const* device)
{
    CZyTraceScope const scope(sPrepBoth);
    scope.sendFormattedMessage("[SIRIUS XM] Want to set Baudrate of %s to %d", device, kNormalBaud);
    if (!SetSerialBaudrate(kNormalBaud, device))
    {
        scope.sendFormattedError("[SIRIUS XM] unable to adjust device %s to initial Baudrate %d", device, kNormalBaud);
        return false;
    }
    if (!PrepareModuleForDownload(device))
    {
        return false;
    }
    scope.sendFormattedMessage("[SIRIUS XM] Want to set Baudrate of %s to %d", device, kDownloadBaud);
    if (!SetSerialBaudrate(kDownloadBaud, device))
    {
        scope.sendFormattedError("[SIRIUS XM] unable to adjust device %s to Downloadspeed Baudrate %d", device,
                                 kDownloadBaud);
        return false;
    }
    // A short pause after the change of speed, before the caller starts to use the port.
    ZyOperatingSystem::sleepMs(50);
    return true;
}
