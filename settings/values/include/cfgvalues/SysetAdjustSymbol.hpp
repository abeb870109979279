#ifndef CFGVALUES_SYSETADJUSTSYMBOL_HPP
#define CFGVALUES_SYSETADJUSTSYMBOL_HPP

// One adjust-block symbol: a value with two numbers and three byte strings
// (not owned) whose meaning the applications that fill them define.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

namespace NSyset
{
class CSysetAdjustSymbol
{
public:
    CSysetAdjustSymbol(tZyUInt32 first, tZyUInt32 second, const unsigned char* a, const unsigned char* b,
                       const unsigned char* c, CZyBuffer const& value);
    CSysetAdjustSymbol(tZyUInt32 number, CZyBuffer const& value);
    virtual ~CSysetAdjustSymbol();

    CZyBuffer const& getValue() const { return m_value; }
    tZyUInt32 getFirstNumber() const { return m_first; }
    tZyUInt32 getSecondNumber() const { return m_second; }
    const unsigned char* getString(unsigned int index) const { return index < 3 ? m_strings[index] : nullptr; }

private:
    CZyBuffer m_value;
    tZyUInt32 m_first;
    tZyUInt32 m_second;
    const unsigned char* m_strings[3];
};
} // namespace NSyset

#endif
