#ifndef CFGVALUES_SYSETCBDATAGROUPIMPL_HPP
#define CFGVALUES_SYSETCBDATAGROUPIMPL_HPP

// One coding data group: its address, its size and its data bytes. Held
// through TZyRefCountPointer; the count starts at 0.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyTypes.hpp>

namespace NSyset
{
class CSysetCbDatagroupImpl : public CZyThreadSafeRefCounter
{
public:
    CSysetCbDatagroupImpl(tZyUInt32 address, tZyUInt32 units, CZyBuffer const& buffer);
    ~CSysetCbDatagroupImpl() override;

    tZyUInt32 getAddress() const { return m_address; }
    tZyUInt32 getUnits() const { return m_units; }
    // Shares the block; a writer copies it first.
    CZyBuffer getBuffer() const { return m_buffer; }
    void setBuffer(CZyBuffer const& buffer) { m_buffer = buffer; }

    // Deletes the group with its last reference.
    void lastReferenceRemoved() override;

private:
    CSysetCbDatagroupImpl(const CSysetCbDatagroupImpl&);
    CSysetCbDatagroupImpl& operator=(const CSysetCbDatagroupImpl&);

    tZyUInt32 m_address;
    tZyUInt32 m_units;
    CZyBuffer m_buffer;
};
} // namespace NSyset

#endif
