#ifndef MOST_ZYPARAMETERBASE_HPP
#define MOST_ZYPARAMETERBASE_HPP

// The parameters of a MOST function of the device model: numbers with a
// range, streams and booleans. A parameter reads itself from a request's
// payload, bounded by the bytes there, and writes itself into an answer.
// Numbers travel high byte first. A stream that is the last parameter of its
// direction takes the rest of the payload; any other stream carries a u16
// length (high byte first) in front of its bytes.
#include <corekit/ZyTypes.hpp>

#include <memory>
#include <vector>

class CZyFunctionBase;

class CZyParameterBase
{
public:
    enum eDirection
    {
        DIR_NONE = 0,  // kept by the function, never on the wire
        DIR_IN = 1,    // read from requests
        DIR_OUT = 2,   // written into answers
        DIR_INOUT = 3, // both
    };
    // What reading a parameter found: ok, or the MOST error code.
    enum eReadResult
    {
        READ_OK = 0,
        READ_INVALID_LENGTH = 0x05,
        READ_PARAMETER_WRONG = 0x06,
    };

    virtual ~CZyParameterBase();
    virtual std::unique_ptr<CZyParameterBase> clone() const = 0;
    // Reads from data[pos, size); pos moves past what was read. last: no
    // further parameter of the request follows.
    virtual eReadResult read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool last) = 0;
    virtual void write(std::vector<tZyUInt8>& out, bool last) const = 0;

    bool isValid() const { return mValid; }
    void invalidateData() { mValid = false; }
    eDirection getDirection() const { return mDirection; }
    void setDirection(eDirection direction) { mDirection = direction; }
    // Told when a value changes (the property's changed flag).
    void setOwner(CZyFunctionBase* owner) { mOwner = owner; }

protected:
    CZyParameterBase() = default;
    CZyParameterBase(CZyParameterBase const& other) : mValid(other.mValid), mDirection(other.mDirection) {}
    CZyParameterBase& operator=(CZyParameterBase const&) = delete;
    void stored(bool differs);

private:
    bool mValid = false;
    eDirection mDirection = DIR_INOUT;
    CZyFunctionBase* mOwner = nullptr;
};

// The range and width (1, 2 or 4 bytes) of a number parameter.
class CZyParaNumberInfo
{
public:
    CZyParaNumberInfo(tZyUInt32 low, tZyUInt32 high, unsigned width = 1) : mLow(low), mHigh(high), mWidth(width) {}
    tZyUInt32 getLow() const { return mLow; }
    tZyUInt32 getHigh() const { return mHigh; }
    unsigned getWidth() const { return mWidth; }
    bool contains(tZyUInt32 value) const { return value >= mLow && value <= mHigh; }

    static CZyParaNumberInfo const sUInt8;
    static CZyParaNumberInfo const sUInt16;
    static CZyParaNumberInfo const sUInt32;

private:
    tZyUInt32 mLow;
    tZyUInt32 mHigh;
    unsigned mWidth;
};

class CZyParaNumber : public CZyParameterBase
{
public:
    explicit CZyParaNumber(CZyParaNumberInfo const& info) : mInfo(info) {}
    std::unique_ptr<CZyParameterBase> clone() const override;
    eReadResult read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool last) override;
    void write(std::vector<tZyUInt8>& out, bool last) const override;

    // False (and nothing stored) outside the range.
    bool setValue(tZyUInt32 value);
    bool setValueUINT8(tZyUInt8 value) { return setValue(value); }
    tZyUInt32 getValue() const { return mValue; }
    CZyParaNumberInfo const& getInfo() const { return mInfo; }

private:
    CZyParaNumber(CZyParaNumber const&) = default;

    CZyParaNumberInfo mInfo;
    tZyUInt32 mValue = 0;
};

class CZyParaBool : public CZyParameterBase
{
public:
    CZyParaBool() = default;
    std::unique_ptr<CZyParameterBase> clone() const override;
    eReadResult read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool last) override;
    void write(std::vector<tZyUInt8>& out, bool last) const override;

    void setValue(bool value);
    bool getValue() const { return mValue; }

private:
    CZyParaBool(CZyParaBool const&) = default;

    bool mValue = false;
};

class CZyParaStream : public CZyParameterBase
{
public:
    // maxSize 0: no declared size, bounded by the payload alone.
    explicit CZyParaStream(unsigned maxSize = 0) : mMaxSize(maxSize) {}
    std::unique_ptr<CZyParameterBase> clone() const override;
    eReadResult read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool last) override;
    void write(std::vector<tZyUInt8>& out, bool last) const override;

    // False (and nothing stored) beyond the declared size.
    bool setData(std::vector<tZyUInt8> const& data);
    std::vector<tZyUInt8> const& getData() const { return mData; }
    unsigned getMaxSize() const { return mMaxSize; }
    // An invalid empty stream: what a session access gives without a session.
    static CZyParaStream const& getDummy();

private:
    CZyParaStream(CZyParaStream const&) = default;

    unsigned mMaxSize;
    std::vector<tZyUInt8> mData;
};

#endif
