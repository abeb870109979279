#include <most/ZyFunctionBase.hpp>
#include <most/ZyParameterBase.hpp>

CZyParameterBase::~CZyParameterBase() = default;

void CZyParameterBase::stored(bool differs)
{
    bool const wasValid = mValid;
    mValid = true;
    if ((differs || !wasValid) && mOwner != nullptr)
    {
        mOwner->onParameterChanged();
    }
}

CZyParaNumberInfo const CZyParaNumberInfo::sUInt8(0, 0xFFu, 1);
CZyParaNumberInfo const CZyParaNumberInfo::sUInt16(0, 0xFFFFu, 2);
CZyParaNumberInfo const CZyParaNumberInfo::sUInt32(0, 0xFFFFFFFFu, 4);

std::unique_ptr<CZyParameterBase> CZyParaNumber::clone() const
{
    return std::unique_ptr<CZyParameterBase>(new CZyParaNumber(*this));
}

CZyParameterBase::eReadResult CZyParaNumber::read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool)
{
    unsigned const width = mInfo.getWidth();
    if (pos > size || size - pos < width)
    {
        return READ_INVALID_LENGTH;
    }
    tZyUInt32 value = 0;
    for (unsigned i = 0; i < width; ++i)
    {
        value = value << 8 | data[pos + i];
    }
    if (!mInfo.contains(value))
    {
        return READ_PARAMETER_WRONG;
    }
    pos += width;
    setValue(value);
    return READ_OK;
}

void CZyParaNumber::write(std::vector<tZyUInt8>& out, bool) const
{
    for (unsigned i = mInfo.getWidth(); i-- > 0;)
    {
        out.push_back(static_cast<tZyUInt8>(mValue >> (8 * i)));
    }
}

bool CZyParaNumber::setValue(tZyUInt32 value)
{
    if (!mInfo.contains(value))
    {
        return false;
    }
    bool const differs = value != mValue;
    mValue = value;
    stored(differs);
    return true;
}

std::unique_ptr<CZyParameterBase> CZyParaBool::clone() const
{
    return std::unique_ptr<CZyParameterBase>(new CZyParaBool(*this));
}

CZyParameterBase::eReadResult CZyParaBool::read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool)
{
    if (pos >= size)
    {
        return READ_INVALID_LENGTH;
    }
    if (data[pos] > 1)
    {
        return READ_PARAMETER_WRONG;
    }
    setValue(data[pos] == 1);
    ++pos;
    return READ_OK;
}

void CZyParaBool::write(std::vector<tZyUInt8>& out, bool) const
{
    out.push_back(mValue ? 1 : 0);
}

void CZyParaBool::setValue(bool value)
{
    bool const differs = value != mValue;
    mValue = value;
    stored(differs);
}

std::unique_ptr<CZyParameterBase> CZyParaStream::clone() const
{
    return std::unique_ptr<CZyParameterBase>(new CZyParaStream(*this));
}

CZyParameterBase::eReadResult CZyParaStream::read(tZyUInt8 const* data, unsigned size, unsigned& pos, bool last)
{
    if (pos > size)
    {
        return READ_INVALID_LENGTH;
    }
    unsigned length = size - pos;
    if (!last)
    {
        if (length < 2)
        {
            return READ_INVALID_LENGTH;
        }
        length = static_cast<unsigned>(data[pos] << 8 | data[pos + 1]);
        // The length must lie within what the message carries after it.
        if (length > size - pos - 2)
        {
            return READ_INVALID_LENGTH;
        }
        pos += 2;
    }
    if (mMaxSize != 0 && length > mMaxSize)
    {
        return READ_INVALID_LENGTH;
    }
    setData(std::vector<tZyUInt8>(data + pos, data + pos + length));
    pos += length;
    return READ_OK;
}

void CZyParaStream::write(std::vector<tZyUInt8>& out, bool last) const
{
    if (!last)
    {
        out.push_back(static_cast<tZyUInt8>(mData.size() >> 8));
        out.push_back(static_cast<tZyUInt8>(mData.size()));
    }
    out.insert(out.end(), mData.begin(), mData.end());
}

bool CZyParaStream::setData(std::vector<tZyUInt8> const& data)
{
    if (mMaxSize != 0 && data.size() > mMaxSize)
    {
        return false;
    }
    bool const differs = data != mData;
    mData = data;
    stored(differs);
    return true;
}

CZyParaStream const& CZyParaStream::getDummy()
{
    static CZyParaStream const sDummy;
    return sDummy;
}
