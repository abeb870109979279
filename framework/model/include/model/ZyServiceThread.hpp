#ifndef MODEL_ZYSERVICETHREAD_HPP
#define MODEL_ZYSERVICETHREAD_HPP

// The event loop of a thread that runs components: its proxy mux (made
// current first, so component constructors can build proxies) and its
// component mux over the thread's creator table.
#include <model/ZyComponentMux.hpp>
#include <model/ZyProxyMux.hpp>

#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZyThread.hpp>

class CZyServiceThread : public CZyEventSchedulerThread
{
public:
    CZyServiceThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyComponentMux::tCreator const* creators,
                     int count, CZyComponentAddress const& loadNotification, CZyComponentRegistry const& registry,
                     ZyApplication::SZyDSIConfig const& config);
    CZyServiceThread(TZyThreadArg<CZyIntraThreadComm> const& block, CZyComponentMux::tCreator const* creators,
                     int count, CZyComponentAddress const& loadNotification, CZyComponentRegistry const& registry);
    ~CZyServiceThread() override;

    CZyProxyMux& getProxyMux() { return mProxyMux; }

private:
    void setUp(CZyComponentMux::tCreator const* creators, int count, CZyComponentAddress const& loadNotification,
               CZyComponentRegistry const& registry, ZyApplication::SZyDSIConfig const* config);

    CZyProxyMux mProxyMux;
};

#endif
