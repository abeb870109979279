#ifndef SQLSTORE_CLIENT_DMSCLIENTVIEW_HPP
#define SQLSTORE_CLIENT_DMSCLIENTVIEW_HPP

// The view of this build: select results come from the role's SQL proxy as
// dispatcher events, failure answers of the library included.
#include <sqlstore_client/DmsClientTableImpl.hpp>
#include <sqlstore_client/DmsClientViewCore.hpp>

namespace NDmsFacadeDSI
{
class CDmsClientView : public TDmsClientView<SDmsClientViewBinding>
{
public:
    CDmsClientView(IDmsSelectListener* listener, IDmsClientFacadeImpl* facade,
                   TZyRefCountPointer<CDmsClientTableImpl> const& tracker, CDmsQuery const& query,
                   CZyString const& roleName, tDmsTypeMap const& types, CDmsVarMap const& namedParams)
        : TDmsClientView<SDmsClientViewBinding>(listener, facade, tracker, query, roleName, types, namedParams)
    {
    }
};
} // namespace NDmsFacadeDSI

#endif
