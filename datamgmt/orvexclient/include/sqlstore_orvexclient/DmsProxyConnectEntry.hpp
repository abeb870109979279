#ifndef SQLSTORE_ORVEXCLIENT_DMSPROXYCONNECTENTRY_HPP
#define SQLSTORE_ORVEXCLIENT_DMSPROXYCONNECTENTRY_HPP

// The connect listener that views, transactions and the table-state tracker
// of this build hand to their own proxy: the proxy reports itself, the shared
// algorithms only need to hear that the connection came or went.
#include <model/ZyProxyBase.hpp>

class CDmsProxyConnectEntry : public IZyProxyConnectListener
{
public:
    ~CDmsProxyConnectEntry() override {}
    void componentConnected(CZyProxyBase&) override { componentConnected(); }
    void componentDisconnected(CZyProxyBase&) override { componentDisconnected(); }
    virtual void componentConnected() = 0;
    virtual void componentDisconnected() = 0;
};

#endif
