#ifndef COREKIT_ZYOTEXTSTREAM_HPP
#define COREKIT_ZYOTEXTSTREAM_HPP

// A growable text builder with printf-style formatting, optional hexadecimal
// integers, booleans as words, XML escaping of strings and a one-shot field
// width. The text is begin..current; c_str() terminates it.
#include <corekit/ZyTypes.hpp>

class CZyString;

class CZyOTextStream
{
public:
    enum Flags
    {
        FLAG_BOOL_ALPHA = 0x1,
        FLAG_XML_ESCAPE = 0x2,
        FLAG_HEX = 0x4
    };
    typedef CZyOTextStream& (*Manipulator)(CZyOTextStream&);

    explicit CZyOTextStream(unsigned int capacity = 0);
    CZyOTextStream(const CZyOTextStream& other);
    CZyOTextStream& operator=(const CZyOTextStream& other);
    ~CZyOTextStream();

    void write(const char* text, unsigned int n);
    CZyOTextStream& operator<<(const char* text);
    CZyOTextStream& operator<<(const CZyString& text);
    CZyOTextStream& operator<<(bool value);
    CZyOTextStream& operator<<(int value);
    CZyOTextStream& operator<<(unsigned int value);
    CZyOTextStream& operator<<(Manipulator manipulator);

    // printf-style append; a pending width right-aligns the whole result.
    void streamWrite(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Room for n more bytes plus a terminator.
    void checkSpare(unsigned int n);
    void resize(unsigned int capacity);
    void trim();
    const char* c_str();

    // Empties the text and keeps the buffer.
    void reset() { mCurrent = mBegin; }
    unsigned int length() const { return static_cast<unsigned int>(mCurrent - mBegin); }
    unsigned int capacity() const { return static_cast<unsigned int>(mEnd - mBegin); }
    // The text, not terminated (see c_str).
    const char* data() const { return mBegin; }

    tZyUInt32 getFlags() const { return mFlags; }
    void setFlags(tZyUInt32 flags) { mFlags = flags; }
    // Field width of the next formatted write only.
    void setWidth(tZyUInt32 width) { mWidth = width; }
    tZyUInt32 getWidth() const { return mWidth; }

    // Manipulators: stream << CZyOTextStream::hex << 255.
    static CZyOTextStream& hex(CZyOTextStream& stream);
    static CZyOTextStream& noHex(CZyOTextStream& stream);
    static CZyOTextStream& boolAlpha(CZyOTextStream& stream);
    static CZyOTextStream& noBoolAlpha(CZyOTextStream& stream);
    static CZyOTextStream& xmlEscape(CZyOTextStream& stream);
    static CZyOTextStream& noXmlEscape(CZyOTextStream& stream);

private:
    void appendEscaped(const char* text, unsigned int n);

    char* mBegin;
    char* mEnd;
    char* mCurrent;
    tZyUInt32 mFlags;
    tZyUInt32 mWidth;
};

#endif
