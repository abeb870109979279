#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTTRANSACTION_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTTRANSACTION_HPP

// The client transaction of this build, on the role's generated SQL proxy.
#include <sqlstore_orvexclient/DmsClientBindings.hpp>

#include <sqlstore_client/DmsClientTransactionCore.hpp>

class CDmsClientTransaction : public TDmsClientTransaction<SDmsOrvexTransactionBinding>
{
public:
    CDmsClientTransaction(IDmsClientFacadeImpl const* facade, IDmsTransactionListener* listener,
                          CZyString const& roleName)
        : TDmsClientTransaction<SDmsOrvexTransactionBinding>(facade, listener, roleName)
    {
    }
};

#endif
