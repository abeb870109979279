#ifndef SWDLPERIPH_ZYJOBSPIEEPROMPROGRAM_HPP
#define SWDLPERIPH_ZYJOBSPIEEPROMPROGRAM_HPP

// Writes an image into a serial EEPROM on an SPI node page by page (write
// enable, write, status polls, read-back verify, rewrites of a page that
// reads back wrong or stays busy), after carrying the part's unique id and
// calibration data over into the image and patching its checksums. A target
// tag ending in "_READ" copies the whole EEPROM to "/dev/shmem/eeprom.bin"
// instead. One step per execute call, in a worker thread.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

class CZyJobSPIEepromProgram : public CZySWDLJobBase
{
public:
    enum
    {
        CMD_WRSR = 0x01,
        CMD_WRITE = 0x02,
        CMD_READ = 0x03,
        CMD_WRDI = 0x04,
        CMD_RDSR = 0x05,
        CMD_WREN = 0x06,
        CMD_RDID = 0xAB
    };
    static constexpr tZyUInt32 kDumpBlock = 512;
    static constexpr unsigned kBusyPolls = 10;
    static constexpr unsigned kRetries = 3;

    CZyJobSPIEepromProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobSPIEepromProgram() override;
    bool startInWorkerThread() override;
    void execute() override;

private:
    bool openSPI();
    void closeSPI();
    // The instruction and the address bytes, most significant first (write
    // and read only): the header's length.
    tZyUInt32 generateHeader(tZyUInt8* buffer, tZyUInt8 instruction, tZyUInt32 address) const;
    // The frame of an instruction; empty when it cannot be built.
    std::vector<tZyUInt8> createDataStream(tZyUInt8 instruction, tZyUInt32 address, tZyUInt32 length,
                                           tZyUInt8 const* data) const;
    bool transferData(tZyUInt32 length, tZyUInt8 const* send, tZyUInt8* receive);
    bool read(tZyUInt32 address, tZyUInt32 length, tZyUInt8* destination);
    bool readStatusRegister(tZyUInt8& status);
    bool writePage(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* data);
    bool init(CZyString const& device, tZyUInt32 kbit, tZyUInt32 pageSize, tZyUInt32 address, tZyUInt32 length);
    tZyUInt32 patchUserData(IZySWDLBaseData* o);
    tZyUInt32 patchChecksum(tZyUInt32 position, CZyString const& type, tZyUInt32 initial, tZyUInt32 start,
                            tZyUInt32 length);
    // Reads an area of the EEPROM into the image at its own address (the UID
    // or calibration data): 0 when the keys are absent or it was carried.
    tZyUInt32 carryOver(IZySWDLBaseData* o, char const* addrKey, char const* sizeKey, char const* what);
    void step1();
    void step2();
    void dump();
    void release();

    tZyUInt32 mResult;
    CZyString mDevicePath;
    CZyIODevice mSpi;
    tZyUInt32 mEepromSize;
    tZyUInt32 mPageSize;
    tZyUInt32 mAddressBytes;
    tZyUInt32 mWriteAddress;
    std::vector<tZyUInt8> mPage;
    std::vector<tZyUInt8> mReadBack;
    tZyUInt32 mBytesDone;
    tZyUInt32 mLastChunk;
    tZyUInt32 mStoredCrc;
    tZyUInt32 mRunningCrc; // without the final inversion
    tZyUInt32 mCrcBytes;   // image bytes in the running CRC
    bool mCarriesCrc;
    bool mCrcReached;
    tZyInt32 mState;
    std::vector<tZyUInt8> mImage;
    tZyUInt32 mStartAddress;
    tZyUInt32 mImageSize;
    tZyUInt32 mVerifyRetries;
    tZyUInt32 mBusyPolls;
    tZyUInt32 mWriteRetries;
};

#endif
