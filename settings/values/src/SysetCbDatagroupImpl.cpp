#include <cfgvalues/SysetCbDatagroupImpl.hpp>

namespace NSyset
{
CSysetCbDatagroupImpl::CSysetCbDatagroupImpl(tZyUInt32 address, tZyUInt32 units, CZyBuffer const& buffer)
    : m_address(address), m_units(units), m_buffer(buffer)
{
}

CSysetCbDatagroupImpl::~CSysetCbDatagroupImpl() {}

void CSysetCbDatagroupImpl::lastReferenceRemoved()
{
    delete this;
}
} // namespace NSyset
