#ifndef SQLSTORED_DMSSERVICEINTERNAL_HPP
#define SQLSTORED_DMSSERVICEINTERNAL_HPP

// What the service's sources share: the log's major number and the helpers
// several of its answers use.
#include <sqlstored/DmsServiceImpl.hpp>

namespace DmsServiceInternal
{
constexpr int sLogMajor = 17;

// The trace points of the service's messages, one per operation.
constexpr char kTraceScope[] = "imp_sys_data_pf_dms_src_server_service_CDmsServiceImpl";

inline DSYSDmsTypes::SDmsResult toWire(CDmsResult const& result)
{
    return DSYSDmsTypes::SDmsResult(result.getCode(), result.getText());
}

inline CDmsResult malformed()
{
    return CDmsResult(Dms::NOT_FOUND, CZyString("Malformed request data"));
}

// An optional container sent as no bytes at all counts as empty.
inline bool readMap(CZyBuffer const& buffer, CDmsVarMap& map)
{
    if (buffer.getSize() == 0u)
    {
        map = CDmsVarMap(CDmsVarMapImpl::create(0));
        return true;
    }
    map = CDmsVarMap(CDmsVarMapImpl::create(buffer));
    return map.get() != nullptr && map.get()->isValid();
}

inline void deleteActions(TZyVector<CDmsAction*>& actions)
{
    for (CDmsAction* a : actions)
    {
        delete a;
    }
    actions.clear();
}
} // namespace DmsServiceInternal

#endif
