// The serial EEPROM job: programming with verify, or a dump of the part.
#include <swdlperiph/ZyJobSPIEepromProgram.hpp>

#include "../common/PeriphTrace.hpp"

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

namespace
{
#define EEPROM_SCOPE SWDLPERIPH_SCOPE("CZyJobSPIEepromProgram")
CZyTraceScopeDef const sCtor(EEPROM_SCOPE, "ctor");
CZyTraceScopeDef const sDtor(EEPROM_SCOPE, "dtor");
CZyTraceScopeDef const sOpen(EEPROM_SCOPE, "openSPI");
CZyTraceScopeDef const sClose(EEPROM_SCOPE, "closeSPI");
CZyTraceScopeDef const sStream(EEPROM_SCOPE, "createDataStream");
CZyTraceScopeDef const sTransfer(EEPROM_SCOPE, "transferData");
CZyTraceScopeDef const sRead(EEPROM_SCOPE, "read");
CZyTraceScopeDef const sStatus(EEPROM_SCOPE, "readStatusRegister");
CZyTraceScopeDef const sWrite(EEPROM_SCOPE, "writePage");
CZyTraceScopeDef const sInit(EEPROM_SCOPE, "init");
CZyTraceScopeDef const sExecute(EEPROM_SCOPE, "execute");
CZyTraceScopeDef const sUserData(EEPROM_SCOPE, "patchUserData");
CZyTraceScopeDef const sChecksum(EEPROM_SCOPE, "patchChecksum");

constexpr int kTimeoutMs = 2000;
constexpr tZyUInt32 kReadPiece = 128;
constexpr tZyUInt32 kMinUserRead = 16;
char const* const kDumpPath = "/dev/shmem/eeprom.bin";

enum : tZyUInt32
{
    MEDIUM_FAILURE = 0x1200,
    MEDIUM_STRUCTURE = 0x1201,
    NOT_REACHABLE = 0x3011,
    DEVICE_ANSWER = 0x3012,
    COMMUNICATION = 0x3013,
    FILE_ERROR = 0x3014,
    DEVICE_FAILURE = 0x3017,
    PROGRAMMING = 0x3019,
    RANGE = 0x3022,
    CRC_ERROR = 0x3027,
    OUT_OF_MEMORY = 0x3029
};

bool endsWith(CZyString const& s, char const* tail)
{
    size_t const n = strlen(s.getBuffer()), t = strlen(tail);
    return n >= t && strcmp(s.getBuffer() + n - t, tail) == 0;
}

void traceBytes(CZyTraceScope const& scope, char const* title, tZyUInt8 const* data, tZyUInt32 n)
{
    std::string line;
    for (tZyUInt32 i = 0; i < n; ++i)
    {
        char hex[4];
        snprintf(hex, sizeof hex, " %02x", data[i]);
        line += hex;
    }
    scope.sendFormattedError("%s%s", title, line.c_str());
}

tZyUInt32 finalCrc(tZyUInt32 running)
{
    return running ^ 0xFFFFFFFFu;
}
} // namespace

CZyJobSPIEepromProgram::CZyJobSPIEepromProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mResult(0), mEepromSize(0), mPageSize(0), mAddressBytes(0), mWriteAddress(0),
      mBytesDone(0), mLastChunk(0), mStoredCrc(0), mRunningCrc(0xFFFFFFFFu), mCrcBytes(0), mCarriesCrc(false),
      mCrcReached(false), mState(0), mStartAddress(0), mImageSize(0), mVerifyRetries(0), mBusyPolls(0), mWriteRetries(0)
{
    CZyTraceScope(sCtor).sendMessage("[SWDL] SPIEeprom: ctor");
}

CZyJobSPIEepromProgram::~CZyJobSPIEepromProgram()
{
    CZyTraceScope(sDtor).sendMessage("[SWDL] SPIEeprom: dtor");
    release();
}

bool CZyJobSPIEepromProgram::startInWorkerThread()
{
    return true;
}

void CZyJobSPIEepromProgram::release()
{
    closeSPI();
    std::vector<tZyUInt8>().swap(mPage);
    std::vector<tZyUInt8>().swap(mReadBack);
    std::vector<tZyUInt8>().swap(mImage);
}

bool CZyJobSPIEepromProgram::openSPI()
{
    if (mSpi.isOpened())
    {
        return true;
    }
    CZyTraceScope const scope(sOpen);
    scope.sendFormattedMessage("[SWDL] SPIEeprom: opening %s...", mDevicePath.getBuffer());
    if (!mSpi.open(mDevicePath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
    {
        int const e = errno;
        mResult = NOT_REACHABLE;
        scope.sendFormattedError("[SWDL] SPIEeprom: cannot open %s, errno=%d (%s, SWDL error=%04x)",
                                 mDevicePath.getBuffer(), e, strerror(e), mResult);
        return false;
    }
    return true;
}

void CZyJobSPIEepromProgram::closeSPI()
{
    if (mSpi.isOpened() && !mSpi.close())
    {
        int const e = errno;
        CZyTraceScope(sClose).sendFormattedError("[SWDL] SPIEeprom: cannot close %s, errno=%d (%s)",
                                                 mDevicePath.getBuffer(), e, strerror(e));
    }
}

tZyUInt32 CZyJobSPIEepromProgram::generateHeader(tZyUInt8* buffer, tZyUInt8 instruction, tZyUInt32 address) const
{
    if (instruction != CMD_WRITE && instruction != CMD_READ)
    {
        return 0;
    }
    // One address byte: a part of 4 kbit takes address bit 8 in bit 3 of
    // the instruction, or its upper half is never reached.
    buffer[0] = mAddressBytes == 1 ? static_cast<tZyUInt8>(instruction | ((address >> 5) & 0x08)) : instruction;
    for (tZyUInt32 i = 0; i < mAddressBytes; ++i)
    {
        buffer[1 + i] = static_cast<tZyUInt8>(address >> (8 * (mAddressBytes - 1 - i)));
    }
    return 1 + mAddressBytes;
}

std::vector<tZyUInt8> CZyJobSPIEepromProgram::createDataStream(tZyUInt8 instruction, tZyUInt32 address,
                                                               tZyUInt32 length, tZyUInt8 const* data) const
{
    CZyTraceScope const scope(sStream);
    std::vector<tZyUInt8> frame;
    switch (instruction)
    {
    case CMD_WRSR:
    case CMD_WRITE:
        if (data == nullptr)
        {
            scope.sendFormattedError("[SWDL] SPIEeprom (%s): NULL-pointer in createDataStream (%02x)",
                                     mDevicePath.getBuffer(), instruction);
            return frame;
        }
        if (instruction == CMD_WRSR)
        {
            frame = {instruction, data[0]};
            return frame;
        }
        frame.resize(1 + mAddressBytes + length);
        generateHeader(frame.data(), instruction, address);
        memcpy(frame.data() + 1 + mAddressBytes, data, length);
        return frame;
    case CMD_READ:
        frame.assign(1 + mAddressBytes + length, 0x00);
        generateHeader(frame.data(), instruction, address);
        return frame;
    case CMD_WRDI:
    case CMD_WREN:
    case CMD_RDID:
        frame = {instruction};
        return frame;
    case CMD_RDSR:
        frame = {instruction, 0x00};
        return frame;
    default:
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Unknown SPI command (%02x)", mDevicePath.getBuffer(),
                                 instruction);
        return frame;
    }
}

bool CZyJobSPIEepromProgram::transferData(tZyUInt32 length, tZyUInt8 const* send, tZyUInt8* receive)
{
    CZyTraceScope const scope(sTransfer);
    int const wrote = mSpi.write(send, static_cast<int>(length), kTimeoutMs);
    if (wrote != static_cast<int>(length))
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error writing to SPI (requested %d, wrote %d) - %d (%s)",
                                 mDevicePath.getBuffer(), length, wrote, e, strerror(e));
        return false;
    }
    tZyUInt32 got = 0;
    if (receive != nullptr)
    {
        int const r = mSpi.read(receive, static_cast<int>(length), kTimeoutMs);
        got = r > 0 ? static_cast<tZyUInt32>(r) : 0;
    }
    else
    {
        tZyUInt8 scratch[kReadPiece];
        while (got < length)
        {
            int const r = mSpi.read(scratch, static_cast<int>(std::min(kReadPiece, length - got)), kTimeoutMs);
            if (r <= 0)
            {
                break;
            }
            got += static_cast<tZyUInt32>(r);
        }
    }
    if (got != length)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error reading from SPI (requested %d, read %d)",
                                 mDevicePath.getBuffer(), length, got);
        return false;
    }
    return true;
}

bool CZyJobSPIEepromProgram::read(tZyUInt32 address, tZyUInt32 length, tZyUInt8* destination)
{
    CZyTraceScope const scope(sRead);
    if (!openSPI())
    {
        mResult = NOT_REACHABLE;
        return false;
    }
    if (address >= mEepromSize || static_cast<tZyUInt64>(address) + length > mEepromSize)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Read address error (%08x - %d)", mDevicePath.getBuffer(),
                                 address, mPageSize);
        mResult = RANGE;
        return false;
    }
    std::vector<tZyUInt8> frame = createDataStream(CMD_READ, address, length, nullptr);
    if (frame.empty())
    {
        mResult = PROGRAMMING;
        return false;
    }
    if (!transferData(static_cast<tZyUInt32>(frame.size()), frame.data(), frame.data()))
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error during read (%08x, %d)", mDevicePath.getBuffer(),
                                 address, length);
        mResult = PROGRAMMING;
        return false;
    }
    memcpy(destination, frame.data() + frame.size() - length, length);
    return true;
}

bool CZyJobSPIEepromProgram::readStatusRegister(tZyUInt8& status)
{
    CZyTraceScope const scope(sStatus);
    std::vector<tZyUInt8> frame = createDataStream(CMD_RDSR, 0, 0, nullptr);
    if (!openSPI() || !transferData(static_cast<tZyUInt32>(frame.size()), frame.data(), frame.data()))
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error reading status register", mDevicePath.getBuffer());
        mResult = COMMUNICATION;
        return false;
    }
    status = frame[1];
    scope.sendFormattedMessage("[SWDL] SPIEeprom (%s): Status register = %02x", mDevicePath.getBuffer(), status);
    return true;
}

bool CZyJobSPIEepromProgram::writePage(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* data)
{
    CZyTraceScope const scope(sWrite);
    if (!openSPI())
    {
        mResult = NOT_REACHABLE;
        return false;
    }
    bool ok = false;
    tZyUInt8 const enable = CMD_WREN;
    if (!transferData(1, &enable, nullptr))
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error during write enable (%08x)", mDevicePath.getBuffer(),
                                 address);
        mResult = PROGRAMMING;
    }
    else
    {
        ZyOperatingSystem::sleepMs(1);
        std::vector<tZyUInt8> frame = createDataStream(CMD_WRITE, address, length, data);
        if (frame.empty() || !transferData(static_cast<tZyUInt32>(frame.size()), frame.data(), nullptr))
        {
            scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error during write (%08x, %d) (%p)",
                                     mDevicePath.getBuffer(), address, length, static_cast<void const*>(data));
            mResult = PROGRAMMING;
        }
        else
        {
            scope.sendFormattedMessage("[SWDL] SPIEeprom (%s): Successfully wrote %d bytes @ %08x",
                                       mDevicePath.getBuffer(), static_cast<int>(frame.size()), address);
            ok = true;
        }
    }
    ZyOperatingSystem::sleepMs(5);
    return ok;
}

bool CZyJobSPIEepromProgram::init(CZyString const& device, tZyUInt32 kbit, tZyUInt32 pageSize, tZyUInt32 address,
                                  tZyUInt32 length)
{
    CZyTraceScope const scope(sInit);
    scope.sendFormattedMessage(
        "[SWDL] SPIEeprom: Dev = %s, EEPROM size = %u kbits, page size = %u bytes, address = %08x, length = %u",
        device.getBuffer(), kbit, pageSize, address, length);
    mDevicePath = device;
    if (kbit <= 4)
    {
        mAddressBytes = 1;
    }
    else if (kbit < 1024)
    {
        mAddressBytes = 2;
    }
    else if (kbit < 16384)
    {
        mAddressBytes = 3;
    }
    else
    {
        mResult = COMMUNICATION;
        scope.sendFormattedError(
            "[SWDL] SPIEeprom (%s): EEPROM too big!  Maximum supported size is 16384kbit (==16Mbit)",
            device.getBuffer());
        return false;
    }
    mEepromSize = kbit * 128;
    mPageSize = pageSize;
    mBytesDone = 0;
    mLastChunk = 0;
    // In 64 bits: address + length must not wrap past the check.
    if (address >= mEepromSize || static_cast<tZyUInt64>(address) + length > mEepromSize || pageSize == 0 ||
        address % pageSize != 0)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Write address error (%08x - %d)", device.getBuffer(), address,
                                 pageSize);
        mResult = RANGE;
        return false;
    }
    setInitialProgress(length);
    mWriteAddress = address;
    if (pageSize > mEepromSize)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Page size (%d) > EEPROM size (%d)!", device.getBuffer(),
                                 pageSize, mEepromSize);
        mResult = RANGE;
        return false;
    }
    try
    {
        mPage.assign(pageSize, 0);
        mReadBack.assign(pageSize, 0);
    }
    catch (std::bad_alloc const&)
    {
        mResult = DEVICE_FAILURE;
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): No memory, SWDL error=%04x", device.getBuffer(), mResult);
        return false;
    }
    return true;
}

tZyUInt32 CZyJobSPIEepromProgram::carryOver(IZySWDLBaseData* o, char const* addrKey, char const* sizeKey,
                                            char const* what)
{
    CZyTraceScope const scope(sUserData);
    if (!o->hasKey(addrKey) || !o->hasKey(sizeKey))
    {
        return 0;
    }
    if (mStartAddress != 0)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: when using %s, start address must be 0!", what);
        return MEDIUM_STRUCTURE;
    }
    tZyUInt32 const addr = o->getValueHex(addrKey);
    tZyUInt32 const size = o->getValueHex(sizeKey);
    tZyUInt32 const readSize = std::max(size, kMinUserRead);
    std::vector<tZyUInt8> area;
    try
    {
        area.resize(readSize);
    }
    catch (std::bad_alloc const&)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: No memory for %s", what);
        return OUT_OF_MEMORY;
    }
    if (static_cast<tZyUInt64>(addr) + size > mImageSize)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: illigal range (start=%Xh, len=%Xh) for %s", addr, size, what);
        return MEDIUM_STRUCTURE;
    }
    scope.sendFormattedMessage("[SWDL] SPIEeprom: reading %s (addr=%Xh, size=%Xh)", what, addr, size);
    if (!read(addr, readSize, area.data()))
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: error reading %s", what);
        return DEVICE_FAILURE;
    }
    memcpy(mImage.data() + addr, area.data(), size);
    return 0;
}

tZyUInt32 CZyJobSPIEepromProgram::patchUserData(IZySWDLBaseData* o)
{
    CZyTraceScope const scope(sUserData);
    tZyUInt32 r = carryOver(o, "UIDAddr", "UIDSize", "UID data");
    if (r == 0)
    {
        r = carryOver(o, "CalibrationDataAddr", "CalibrationDataSize", "calibration data");
    }
    if (r != 0)
    {
        // The read's own code is not the result: the step's is.
        mResult = r;
        return r;
    }
    char const* const keys[] = {"ChecksumAddr", "ChecksumType", "ChecksumInit", "ChecksumStart", "ChecksumLength"};
    unsigned present = 0;
    for (char const* k : keys)
    {
        present += o->hasKey(k) ? 1 : 0;
    }
    if (present != 0 && present != 5)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: when handling user data, all keys [%s] are mandatory!",
                                 "ChecksumAddr,ChecksumType,ChecksumInit,ChecksumStart,ChecksumLength");
        return DEVICE_FAILURE;
    }
    if (present == 5)
    {
        tZyUInt32 const position = o->getValueHex("ChecksumAddr");
        CZyString const type = o->getValue("ChecksumType");
        tZyUInt32 const initial = o->getValueHex("ChecksumInit");
        tZyUInt32 const start = o->getValueHex("ChecksumStart");
        tZyUInt32 const length = o->getValueHex("ChecksumLength");
        scope.sendFormattedMessage("[SWDL] SPIEeprom: Checksum (@addr=%Xh, start=%Xh, length=%Xh, init=%Xh, type=%s)",
                                   position, start, length, initial, type.getBuffer());
        r = patchChecksum(position, type, initial, start, length);
        if (r != 0)
        {
            return r;
        }
    }
    if (mCarriesCrc)
    {
        tZyUInt32 crc = 0xFFFFFFFFu;
        CGSwdlToolbox::crc32Update(mImageSize - 4, crc, mImage.data(), true);
        for (int i = 0; i < 4; ++i)
        {
            mImage[mImageSize - 4 + i] = static_cast<tZyUInt8>(crc >> (8 * i));
        }
        scope.sendFormattedMessage("[SWDL] SPIEeprom: new final CRC after replacing user data=%Xh", crc);
    }
    return 0;
}

tZyUInt32 CZyJobSPIEepromProgram::patchChecksum(tZyUInt32 position, CZyString const& type, tZyUInt32 initial,
                                                tZyUInt32 start, tZyUInt32 length)
{
    CZyTraceScope const scope(sChecksum);
    if (static_cast<tZyUInt64>(start) + length > mImageSize)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: illegal range (start=%Xh, len=%Xh) for checksum", start, length);
        return MEDIUM_STRUCTURE;
    }
    CGSwdlToolbox::EChecksumKind kind;
    tZyUInt32 bytes = 1;
    if (type == "8-bit-sum")
    {
        kind = CGSwdlToolbox::CHECKSUM_SUM8;
    }
    else if (type == "16-bit-sum")
    {
        kind = CGSwdlToolbox::CHECKSUM_SUM16;
    }
    else if (type == "CRC16")
    {
        kind = CGSwdlToolbox::CHECKSUM_CRC16;
    }
    else if (type == "CRC32")
    {
        kind = CGSwdlToolbox::CHECKSUM_CRC32;
        bytes = 4;
    }
    else
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: unknown checksum, error=%Xh", CRC_ERROR);
        return CRC_ERROR;
    }
    // The checksum's own bytes must lie in the image.
    if (static_cast<tZyUInt64>(position) + bytes > mImageSize)
    {
        scope.sendFormattedError("[SWDL] SPIEeprom: illegal position %Xh for a checksum of %u bytes", position, bytes);
        return MEDIUM_STRUCTURE;
    }
    tZyUInt32 value = initial;
    tZyUInt32 const r = CGSwdlToolbox::CalculateChecksum(kind, mImage.data() + start, length, &value);
    if (r != 0)
    {
        return r;
    }
    tZyUInt8 sum[4];
    for (tZyUInt32 i = 0; i < bytes; ++i)
    {
        sum[i] = static_cast<tZyUInt8>(value >> (8 * i));
    }
    memcpy(mImage.data() + position, sum, bytes);
    return 0;
}

void CZyJobSPIEepromProgram::execute()
{
    CZyTraceScope const scope(sExecute);
    IZySWDLBaseData* const o = getDataObject();
    switch (mState)
    {
    case 0:
    {
        scope.sendMessage("[SWDL] SPIEeprom: Initializing");
        mState = -1;
        if (!o->isDataAvailable())
        {
            scope.sendError("[SWDL] SPIEeprom: Cannot access data!");
            tZyUInt32 const failure = o->sourceFailure(MEDIUM_FAILURE);
            mResult = failure != 0 ? failure : MEDIUM_FAILURE;
            break;
        }
        if (!o->hasKey("MountPoint") || !o->hasKey("Address") || !o->hasKey("MemorySize") || !o->hasKey("PageSize"))
        {
            scope.sendFormattedError("[SWDL] SPIEeprom: '%s', '%s', '%s', and '%s' are mandatory keys!", "MountPoint",
                                     "Address", "MemorySize", "PageSize");
            mResult = COMMUNICATION;
            break;
        }
        mImageSize = o->getByteSize();
        try
        {
            mImage.assign(mImageSize, 0);
        }
        catch (std::bad_alloc const&)
        {
            scope.sendError("[SWDL] SPIEeprom: cannot allocate memory!");
            mResult = RANGE;
            break;
        }
        tZyUInt32 const got = mImageSize > 0 ? o->readData(mImage.data(), mImageSize) : 0;
        if (got != mImageSize)
        {
            scope.sendFormattedError("[SWDL] SPIEeprom: cannot read all data, requested=%Xh, got=%Xh", mImageSize, got);
            mResult = MEDIUM_FAILURE;
            break;
        }
        tZyUInt32 length = mImageSize;
        if (o->getValue("CRCAppended") == "yes")
        {
            mCarriesCrc = true;
            tZyUInt32 calculated = 0;
            tZyUInt32 expected = ~0u;
            if (mImageSize >= 4)
            {
                length = mImageSize - 4;
                calculated = 0xFFFFFFFFu;
                CGSwdlToolbox::crc32Update(length, calculated, mImage.data(), true);
                expected = CGSwdlToolbox::getUInt32LE(mImage.data() + length);
            }
            if (calculated != expected)
            {
                scope.sendFormattedError("CRC mismatch during pre-check. Calculated 0x%08x, expected 0x%08x",
                                         calculated, expected);
                mResult = CRC_ERROR;
                break;
            }
            scope.sendMessage("CRC pre-check ok!");
        }
        mStartAddress = o->getValueHex("Address");
        if (!init(o->getValue("MountPoint"), static_cast<tZyUInt32>(o->getValueDec("MemorySize")),
                  static_cast<tZyUInt32>(o->getValueDec("PageSize")), mStartAddress, length))
        {
            break;
        }
        if (endsWith(o->getTargetTag(), "_READ"))
        {
            mState = 3;
            break;
        }
        mResult = patchUserData(o);
        if (mResult != 0)
        {
            break;
        }
        if (!openSPI())
        {
            scope.sendError("[SWDL] SPIEeprom: Inti:openSPI failed  !");
            mResult = COMMUNICATION;
            break;
        }
        tZyUInt8 const rdid = CMD_RDID;
        if (!transferData(1, &rdid, nullptr))
        {
            scope.sendError("[SWDL] SPIEeprom: Init:Writing CMD_RDID failed  !");
            mResult = COMMUNICATION;
            break;
        }
        ZyOperatingSystem::sleepMs(1);
        mState = 1;
        break;
    }
    case 1:
        step1();
        break;
    case 2:
        step2();
        break;
    case 3:
        dump();
        break;
    case 4:
        scope.sendFormattedMessage("[SWDL] SPIEeprom (%s): Finished successfully with SWDL code = 0x%04x",
                                   mDevicePath.getBuffer(), mResult);
        release();
        finish(mResult);
        break;
    default:
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Finished with SWDL error = 0x%04x", mDevicePath.getBuffer(),
                                 mResult);
        release();
        finish(mResult);
        break;
    }
}

void CZyJobSPIEepromProgram::step1()
{
    tZyUInt32 chunk = std::min(mPageSize, mImageSize - mBytesDone);
    if (chunk == 0)
    {
        mState = mBytesDone == getDataObject()->getByteSize() ? 4 : -1;
        if (mState == -1)
        {
            mResult = MEDIUM_FAILURE;
        }
        return;
    }
    if (mCarriesCrc && mBytesDone + chunk > mImageSize - 4)
    {
        // The CRC bytes are never written, also where they start a page of
        // their own or straddle a page boundary.
        mStoredCrc = CGSwdlToolbox::getUInt32LE(mImage.data() + mImageSize - 4);
        chunk = mImageSize - 4 - mBytesDone;
        mCrcReached = true;
        if (chunk == 0)
        {
            mLastChunk = 0;
            mState = 2;
            return;
        }
    }
    memcpy(mPage.data(), mImage.data() + mBytesDone, chunk);
    // Each image byte once: a page written again is not added again.
    if (mBytesDone + chunk > mCrcBytes)
    {
        tZyUInt32 const from = std::max(mBytesDone, mCrcBytes);
        CGSwdlToolbox::crc32Update(mBytesDone + chunk - from, mRunningCrc, mImage.data() + from, false);
        mCrcBytes = mBytesDone + chunk;
    }
    if (!writePage(mWriteAddress, chunk, mPage.data()))
    {
        mState = -1;
        return;
    }
    mLastChunk = chunk;
    mBytesDone += chunk;
    mState = 2;
}

void CZyJobSPIEepromProgram::step2()
{
    CZyTraceScope const scope(sExecute);
    char const* const dev = mDevicePath.getBuffer();
    tZyUInt8 status = 0;
    if (!readStatusRegister(status))
    {
        mState = -1;
        return;
    }
    if ((status & 1) == 0)
    {
        bool verified = true; // a chunk of CRC bytes alone has nothing to verify
        if (mLastChunk != 0)
        {
            verified = false;
            if (!read(mWriteAddress, mLastChunk, mReadBack.data()))
            {
                int const e = errno;
                scope.sendFormattedError("[SWDL] SPIEeprom (%s): read error, errno=%d(%s)", dev, e, strerror(e));
                mState = -1;
            }
            else if (memcmp(mReadBack.data(), mPage.data(), mLastChunk) == 0)
            {
                progress(mLastChunk);
                mVerifyRetries = 0;
                mWriteAddress += mPageSize;
                mState = 1;
                verified = true;
            }
            else
            {
                scope.sendFormattedError("[SWDL] SPIEeprom (%s): Verify error (%08x, %d)", dev, mWriteAddress,
                                         mLastChunk);
                mResult = PROGRAMMING;
                mState = -1;
                traceBytes(scope, "[SWDL] SPIEeprom: Soll=", mPage.data(), mLastChunk);
                traceBytes(scope, "[SWDL] SPIEeprom: Ist=", mReadBack.data(), mLastChunk);
                if (mWriteAddress >= mPageSize)
                {
                    scope.sendFormattedError("[SWDL] SPIEeprom (%s): Reading last data block written at (%08x)", dev,
                                             mWriteAddress - mPageSize);
                    std::fill(mReadBack.begin(), mReadBack.end(), 0xA5);
                    if (read(mWriteAddress - mPageSize, mPageSize, mReadBack.data()))
                    {
                        traceBytes(scope, "[SWDL] SPIEeprom: Last data block:", mReadBack.data(), mPageSize);
                    }
                    else
                    {
                        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Reading last data block failed!", dev);
                    }
                    mResult = PROGRAMMING;
                }
            }
            if (mState == -1)
            {
                if (mVerifyRetries >= kRetries)
                {
                    scope.sendFormattedError("[SWDL] Verify error..retry count[%d] exceeded the max retry value",
                                             mVerifyRetries);
                    return;
                }
                ++mVerifyRetries;
                std::fill(mReadBack.begin(), mReadBack.end(), 0xA5);
                scope.sendFormattedError("[SWDL] Verify error happened..retry count[%d] & setting read buffer to: a5",
                                         mVerifyRetries);
                // The page is written again at the same address.
                mResult = 0;
                mBytesDone -= mLastChunk;
                mState = 1;
            }
        }
        if (verified && mCrcReached)
        {
            tZyUInt32 const calculated = finalCrc(mRunningCrc);
            if (calculated == mStoredCrc)
            {
                scope.sendMessage("CRC check ok!");
                mState = 4;
            }
            else
            {
                scope.sendFormattedError("CRC mismatch.  Calculated 0x%08x, expected 0x%08x", calculated, mStoredCrc);
                mResult = CRC_ERROR;
                mState = -1;
            }
        }
        mBusyPolls = 0;
        mWriteRetries = 0;
        return;
    }
    if (mWriteRetries < kRetries)
    {
        if (++mBusyPolls < kBusyPolls)
        {
            scope.sendFormattedWarning("[SWDL] SPIEeprom (%s): Waiting to verify (%02x) mVerifyRetryCnt (%d)", dev,
                                       status, mBusyPolls);
            return;
        }
        scope.sendFormattedWarning("[SWDL] Verify Retry count[%d] exceeded the max limit going for write retry",
                                   mBusyPolls);
        mBusyPolls = 0;
        ++mWriteRetries;
        mBytesDone -= mLastChunk;
        mState = 1;
        scope.sendFormattedMessage("[SWDL]---miStartAddr is [0x%x]  miWrittenBytes is [%d] mpData [%x]", mWriteAddress,
                                   mBytesDone, mImageSize >= 4 ? CGSwdlToolbox::getUInt32LE(mImage.data()) : 0);
        return;
    }
    scope.sendFormattedError("[SWDL]  Verify error..write retry count[%d] exceeded the max retry value after CMD_RDID",
                             mWriteRetries);
    mResult = DEVICE_ANSWER;
    mState = -1;
    mWriteRetries = 0;
}

void CZyJobSPIEepromProgram::dump()
{
    CZyTraceScope const scope(sExecute);
    char const* const dev = mDevicePath.getBuffer();
    std::vector<tZyUInt8> block(kDumpBlock);
    int fd = CZySWDLFileAccessHelper::open(kDumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error opening %s! (%d - %s)", dev, kDumpPath, e, strerror(e));
        // A dump that was not written is no success.
        mResult = FILE_ERROR;
        mState = -1;
        return;
    }
    bool failed = false;
    for (tZyUInt32 address = 0; address < mEepromSize && !failed; address += kDumpBlock)
    {
        tZyUInt32 const n = std::min(kDumpBlock, mEepromSize - address);
        if (!read(address, n, block.data()))
        {
            failed = true;
            break;
        }
        scope.sendFormattedMessage("[SWDL] SPIEeprom (%s): Read: %08x/%08x", dev, address, mEepromSize);
        if (CZySWDLFileAccessHelper::write(fd, block.data(), n) != static_cast<tZyInt32>(n))
        {
            int const e = errno;
            scope.sendFormattedError("[SWDL] SPIEeprom (%s): Error writing to %s! (%d - %s)", dev, kDumpPath, e,
                                     strerror(e));
            mResult = FILE_ERROR;
            failed = true;
        }
    }
    CZySWDLFileAccessHelper::close(fd);
    mState = failed ? -1 : 4;
}
