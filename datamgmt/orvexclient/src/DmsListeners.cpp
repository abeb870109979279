/*
 * Unties a listener from its facade or transaction when the listener is destroyed. A binding holds
 * the facade pointer, and the destructors made by the macro read it, have the facade drop the
 * listener and then clear the binding. Select listeners change facade, and transaction listeners
 * leave their transaction, through helpers in NDmsClientUtil.
 */
#include <sqlstore_orvexclient/DmsClientFacadeImpl.hpp>
#include <sqlstore_orvexclient/DmsClientTransactionImpl.hpp>
#include <sqlstore_orvexclient/DmsListeners.hpp>

#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsFacadeViews.hpp>

CDmsFacadeBinding::~CDmsFacadeBinding()
{
    set(nullptr);
}

void CDmsFacadeBinding::set(IDmsClientFacadeImpl* facade)
{
    NDmsClientUtil::rebind(mFacade, facade);
}

// Each listener leaves the facade it is bound to, which may end the facade.
#define DMS_ORVEX_LISTENER_DTOR(Listener, remove)                                                                      \
    Listener::~Listener()                                                                                              \
    {                                                                                                                  \
        if (IDmsClientFacadeImpl* const facade = mFacade.get())                                                        \
        {                                                                                                              \
            facade->remove(this);                                                                                      \
        }                                                                                                              \
        mFacade.set(nullptr);                                                                                          \
    }

// A listener bound to no facade skips the remove call. The binding is cleared only after that
// call, and its own destructor then runs set(nullptr) again, so rebinding an empty binding to null
// has to be harmless.
DMS_ORVEX_LISTENER_DTOR(IDmsConnectionListener, removeConnectionListener)
DMS_ORVEX_LISTENER_DTOR(IDmsExecuteListener, removeExecuteListener)
DMS_ORVEX_LISTENER_DTOR(IDmsUserProcListener, removeUserProcListener)
DMS_ORVEX_LISTENER_DTOR(IDmsOnOffListener, removeOnOffListener)
DMS_ORVEX_LISTENER_DTOR(IDmsAdministrationListener, removeAdministrationListener)
DMS_ORVEX_LISTENER_DTOR(IDmsSelectListener, removeSelectListener)

#undef DMS_ORVEX_LISTENER_DTOR

void IDmsSelectListener::setFacade(IDmsClientFacadeImpl* facade)
{
    // The helper gets the listener as well as the binding, because set knows only the facade
    // pointer and could not move a registration.
    NDmsClientUtil::moveSelectListener(mFacade, this, facade);
}

IDmsTransactionListener::~IDmsTransactionListener()
{
    NDmsClientUtil::leaveTransaction(this, mTransaction);
}
