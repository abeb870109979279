#ifndef COREKIT_ZYCRC_HPP
#define COREKIT_ZYCRC_HPP

// Table-driven CRC of four fixed kinds. The value is always the finished CRC
// of the bytes added so far, so it can be read at any time.
#include <corekit/ZyTypes.hpp>

class CZyCRC
{
public:
    enum eType
    {
        CRC16_CCITT = 0,     // poly 0x1021, MSB first, init 0xFFFF
        CRC32 = 1,           // the common reflected CRC-32
        CRC16_REFLECTED = 2, // reflected table built from 0x1021, init 0xFFFF
        CRC16_XMODEM = 3     // poly 0x1021, MSB first, init 0
    };

    CZyCRC();
    explicit CZyCRC(eType type);
    CZyCRC(const CZyCRC& other) = default;
    CZyCRC& operator=(const CZyCRC& other) = default;

    unsigned int getWidth() const;
    tZyUInt32 getInitialValue() const;
    tZyUInt32 getCRC() const { return m_crc; }
    eType getType() const { return static_cast<eType>(m_type); }

    void clearCRC();
    void addByte(unsigned char byte);
    void addBytes(unsigned char const* data, unsigned int length);

    static const tZyUInt16 sWidth[4];
    static const tZyUInt8 sReflected[4];
    static const tZyUInt32 sInitialValue[4];
    static const tZyUInt32 sFinalXor[4];
    // The 256-entry table of a kind.
    static const tZyUInt32* getTable(eType type);

private:
    tZyUInt32 m_type;

public:
    // The current value (final XOR applied).
    tZyUInt32 m_crc;
};

#endif
