#include <sqlstore_client/DmsClientFacadeImpl.hpp>
#include <sqlstore_client/DmsClientTransactionImpl.hpp>
#include <sqlstore_client/DmsListeners.hpp>

#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsFacadeViews.hpp>

namespace NDmsFacadeDSI
{
CDmsFacadeBinding::CDmsFacadeBinding() : mFacade(nullptr) {}

CDmsFacadeBinding::~CDmsFacadeBinding()
{
    set(nullptr);
}

void CDmsFacadeBinding::set(IDmsClientFacadeImpl* facade)
{
    NDmsClientUtil::rebind(mFacade, facade);
}

IDmsClientFacadeImpl* CDmsFacadeBinding::get() const
{
    return mFacade;
}

// Each listener leaves the facade it is bound to, which may end the facade.
IDmsConnectionListener::~IDmsConnectionListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeConnectionListener(this);
    }
    mFacade.set(nullptr);
}

IDmsExecuteListener::~IDmsExecuteListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeExecuteListener(this);
    }
    mFacade.set(nullptr);
}

IDmsUserProcListener::~IDmsUserProcListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeUserProcListener(this);
    }
    mFacade.set(nullptr);
}

IDmsSelectListener::~IDmsSelectListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeSelectListener(this);
    }
    mFacade.set(nullptr);
}

void IDmsSelectListener::setFacade(IDmsClientFacadeImpl* facade)
{
    NDmsClientUtil::moveSelectListener(mFacade, this, facade);
}

IDmsTransactionListener::~IDmsTransactionListener()
{
    NDmsClientUtil::leaveTransaction(this, mTransaction);
}

IDmsOnOffListener::~IDmsOnOffListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeOnOffListener(this);
    }
    mFacade.set(nullptr);
}

IDmsAdministrationListener::~IDmsAdministrationListener()
{
    if (IDmsClientFacadeImpl* const facade = mFacade.get())
    {
        facade->removeAdministrationListener(this);
    }
    mFacade.set(nullptr);
}
} // namespace NDmsFacadeDSI
