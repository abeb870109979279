#ifndef SQLSTORE_CLIENT_DMSCLIENTTRANSACTION_HPP
#define SQLSTORE_CLIENT_DMSCLIENTTRANSACTION_HPP

// The client transaction of this build, on the role's SQL proxy.
#include <sqlstore_client/DmsClientBindings.hpp>
#include <sqlstore_client/DmsClientTransactionCore.hpp>
#include <sqlstore_client/DmsProxyImpl.hpp>

namespace NDmsFacadeDSI
{
class CDmsClientTransaction : public TDmsClientTransaction<SDmsClientTransactionBinding>
{
public:
    CDmsClientTransaction(IDmsClientFacadeImpl const* facade, IDmsTransactionListener* listener,
                          CZyString const& roleName)
        : TDmsClientTransaction<SDmsClientTransactionBinding>(facade, listener, roleName)
    {
    }
};
} // namespace NDmsFacadeDSI

#endif
