#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTTABLEIMPL_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTTABLEIMPL_HPP

// The table-state tracker of a facade of this build.
#include <sqlstore_orvexclient/DmsClientBindings.hpp>

#include <sqlstore_client/DmsClientTableCore.hpp>

class CDmsClientTableImpl : public TDmsClientTable<SDmsOrvexTableBinding>
{
public:
    explicit CDmsClientTableImpl(CZyString const& roleName) : TDmsClientTable<SDmsOrvexTableBinding>(roleName) {}
};

#endif
