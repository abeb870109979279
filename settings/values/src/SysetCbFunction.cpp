// Coding functions: reads decode the mask, writes encode into a new copy of
// the group's bytes.
#include <cfgvalues/SysetCbFunction.hpp>

#include <corekit/ZyByteStream.hpp>

#include <cstring>

namespace NSyset
{
CSysetCbFunction::CSysetCbFunction(CSysetCbDatagroupImpl* parent, unsigned short pos, unsigned short length,
                                   unsigned char mask, const char* name)
    : m_pos(pos), m_length(length), m_mask(mask), m_parent(parent), m_name(name)
{
}

CSysetCbFunction::CSysetCbFunction(const CSysetCbFunction& other)
    : m_pos(other.m_pos), m_length(other.m_length), m_mask(other.m_mask), m_parent(other.m_parent), m_name(other.m_name)
{
}

CSysetCbFunction& CSysetCbFunction::operator=(const CSysetCbFunction& other)
{
    m_pos = other.m_pos;
    m_length = other.m_length;
    m_mask = other.m_mask;
    m_parent = other.m_parent;
    m_name = other.m_name;
    return *this;
}

CSysetCbFunction::~CSysetCbFunction() {}

unsigned char CSysetCbFunction::getShiftPos(unsigned char mask) const
{
    if (m_mask == 0 || mask == 0)
        return 0;
    return static_cast<unsigned char>(__builtin_ctz(mask));
}

unsigned char CSysetCbFunction::getEncodeValue(unsigned char mask, unsigned char value, unsigned char oldByte) const
{
    const unsigned shifted = static_cast<unsigned>(value) << getShiftPos(mask);
    return static_cast<unsigned char>((oldByte & ~mask) | (mask & shifted));
}

unsigned char CSysetCbFunction::getDecodeValue(unsigned char mask, unsigned char byte) const
{
    return static_cast<unsigned char>(((byte & mask) >> getShiftPos(mask)) & 0xFFu);
}

bool CSysetCbFunction::getValueAtPos(unsigned short pos, unsigned char& out) const
{
    if (m_parent.isNull())
        return false;
    const CZyBuffer bytes = m_parent->getBuffer();
    if (pos >= bytes.getSize())
        return false;
    out = bytes.getData()[pos];
    return true;
}

bool CSysetCbFunction::getValue(unsigned char& out) const
{
    if (m_length != 1)
        return false;
    unsigned char byte = 0;
    if (!getValueAtPos(m_pos, byte))
        return false;
    out = m_mask == 0xFF ? byte : getDecodeValue(m_mask, byte);
    return true;
}

bool CSysetCbFunction::getValue(CZyByteStream& out) const
{
    if (m_length == 1 || m_parent.isNull())
        return false;
    const CZyBuffer bytes = m_parent->getBuffer();
    if (static_cast<unsigned>(m_pos) + m_length > bytes.getSize())
        return false;
    return out.doWrite(bytes.getData() + m_pos, m_length) == m_length;
}

bool CSysetCbFunction::startWrite(CZyBuffer& bytes) const
{
    // Without a group there is nothing to write into.
    if (m_parent.isNull())
        return false;
    const tZyUInt32 units = m_parent->getUnits();
    if (static_cast<tZyUInt32>(m_pos) + m_length > units)
        return false;
    // The group's current bytes stay; only bytes it does not hold yet start as 0.
    const CZyBuffer current = m_parent->getBuffer();
    CZyBuffer fresh(units);
    if (units != 0)
    {
        tZyUInt8* p = fresh.getBuffer();
        const tZyUInt32 keep = current.getSize() < units ? current.getSize() : units;
        if (keep != 0)
            std::memcpy(p, current.getData(), keep);
        std::memset(p + keep, 0, units - keep);
    }
    bytes = fresh;
    return true;
}

bool CSysetCbFunction::setValue(unsigned char value)
{
    CZyBuffer bytes;
    if (m_length != 1 || !startWrite(bytes))
        return false;
    tZyUInt8* p = bytes.getBuffer();
    p[m_pos] = m_mask == 0xFF ? value : getEncodeValue(m_mask, value, p[m_pos]);
    m_parent->setBuffer(bytes);
    return true;
}

bool CSysetCbFunction::setValue(CZyByteStream const& value)
{
    CZyBuffer bytes;
    if (value.getReadableBytes() != m_length || m_mask != 0xFF || !startWrite(bytes))
        return false;
    if (value.doRead(bytes.getBuffer() + m_pos, m_length) != m_length)
        return false;
    m_parent->setBuffer(bytes);
    return true;
}
} // namespace NSyset
