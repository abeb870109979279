#ifndef CFGVALUES_SYSETCBFUNCTION_HPP
#define CFGVALUES_SYSETCBFUNCTION_HPP

// One coding function inside a data group: a bit field of one byte (mask)
// or a run of whole bytes. Copies share the group. Writes build a new group
// buffer, so other holders of the old buffer keep the old bytes.
#include <cfgvalues/SysetCbDatagroupImpl.hpp>

#include <corekit/ZyRefCountPointer.hpp>

class CZyByteStream;

namespace NSyset
{
class CSysetCbFunction
{
public:
    CSysetCbFunction(CSysetCbDatagroupImpl* parent, unsigned short pos, unsigned short length, unsigned char mask,
                     const char* name);
    CSysetCbFunction(const CSysetCbFunction& other);
    CSysetCbFunction& operator=(const CSysetCbFunction& other);
    ~CSysetCbFunction();

    unsigned short getPos() const { return m_pos; }
    unsigned short getLength() const { return m_length; }
    unsigned char getMask() const { return m_mask; }
    const char* getName() const { return m_name; }
    TZyRefCountPointer<CSysetCbDatagroupImpl> getParent() const { return m_parent; }
    void setParent(TZyRefCountPointer<CSysetCbDatagroupImpl> const& parent) { m_parent = parent; }

    // 0 when the function's own mask or mask is 0, else the lowest set bit of mask.
    unsigned char getShiftPos(unsigned char mask) const;
    unsigned char getEncodeValue(unsigned char mask, unsigned char value, unsigned char oldByte) const;
    unsigned char getDecodeValue(unsigned char mask, unsigned char byte) const;

    bool getValueAtPos(unsigned short pos, unsigned char& out) const;
    bool getValue(unsigned char& out) const;
    bool getValue(CZyByteStream& out) const;
    bool setValue(unsigned char value);
    bool setValue(CZyByteStream const& value);

private:
    // The group's units bytes with the current bytes kept; false without a group.
    bool startWrite(CZyBuffer& bytes) const;

    unsigned short m_pos;
    unsigned short m_length;
    unsigned char m_mask;
    TZyRefCountPointer<CSysetCbDatagroupImpl> m_parent;
    const char* m_name;
};
} // namespace NSyset

#endif
