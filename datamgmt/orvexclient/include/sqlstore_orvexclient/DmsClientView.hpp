#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTVIEW_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTVIEW_HPP

// The view of this build: select results are read from the role's generated
// SQL proxy while their notification is delivered.
#include <sqlstore_orvexclient/DmsClientTableImpl.hpp>

#include <sqlstore_client/DmsClientViewCore.hpp>

class CDmsClientView : public TDmsClientView<SDmsOrvexViewBinding>
{
public:
    CDmsClientView(IDmsSelectListener* listener, IDmsClientFacadeImpl* facade,
                   TZyRefCountPointer<CDmsClientTableImpl> const& tracker, CDmsQuery const& query,
                   CZyString const& roleName, tDmsTypeMap const& types, CDmsVarMap const& namedParams)
        : TDmsClientView<SDmsOrvexViewBinding>(listener, facade, tracker, query, roleName, types, namedParams)
    {
    }
};

#endif
