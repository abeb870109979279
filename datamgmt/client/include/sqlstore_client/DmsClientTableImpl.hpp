#ifndef SQLSTORE_CLIENT_DMSCLIENTTABLEIMPL_HPP
#define SQLSTORE_CLIENT_DMSCLIENTTABLEIMPL_HPP

// The table-state tracker of a facade of this build.
#include <sqlstore_client/DmsClientBindings.hpp>
#include <sqlstore_client/DmsClientTableCore.hpp>
#include <sqlstore_client/DmsProxyImpl.hpp>

namespace NDmsFacadeDSI
{
class CDmsClientTableImpl : public TDmsClientTable<SDmsClientTableBinding>
{
public:
    explicit CDmsClientTableImpl(CZyString const& roleName) : TDmsClientTable<SDmsClientTableBinding>(roleName) {}
};
} // namespace NDmsFacadeDSI

#endif
