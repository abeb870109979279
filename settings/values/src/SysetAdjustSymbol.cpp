#include <cfgvalues/SysetAdjustSymbol.hpp>

namespace NSyset
{
CSysetAdjustSymbol::CSysetAdjustSymbol(tZyUInt32 first, tZyUInt32 second, const unsigned char* a,
                                       const unsigned char* b, const unsigned char* c, CZyBuffer const& value)
    : m_value(value), m_first(first), m_second(second), m_strings{a, b, c}
{
}

CSysetAdjustSymbol::CSysetAdjustSymbol(tZyUInt32 number, CZyBuffer const& value)
    : m_value(value), m_first(number), m_second(number), m_strings{nullptr, nullptr, nullptr}
{
}

CSysetAdjustSymbol::~CSysetAdjustSymbol()
{
    for (const unsigned char*& s : m_strings)
        s = nullptr;
}
} // namespace NSyset
