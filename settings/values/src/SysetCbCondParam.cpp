#include <cfgvalues/SysetCbCondParam.hpp>

namespace NSyset
{
CSysetCbCondParam::CSysetCbCondParam(tZyUInt32 maxSize) : CZyByteStream(maxSize), m_maxSize(maxSize) {}

CSysetCbCondParam::CSysetCbCondParam(const CSysetCbCondParam& other)
    : CZyByteStream(other.getMaxSize()), m_maxSize(other.getMaxSize())
{
    CZyByteStream::operator=(other);
}

CSysetCbCondParam& CSysetCbCondParam::operator=(const CSysetCbCondParam& other)
{
    m_maxSize = other.getMaxSize();
    CZyByteStream::operator=(other);
    return *this;
}

CSysetCbCondParam::~CSysetCbCondParam() {}
} // namespace NSyset
