#ifndef PAGEMIRROR_PAGEMIRROR_HPP
#define PAGEMIRROR_PAGEMIRROR_HPP

// PageMirror's one component: the settings server's client, which turns each
// notification into a page update job on its worker thread and publishes the
// page's change id once the job has written the page.
#include <interfaces/DSYSSysetClientGetStub.hpp>
#include <interfaces/DSYSSysetProxyProxy.hpp>
#include <pagemirror/PageMirrorJobUpdate.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyJobExecutor.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

struct SPageMirrorOption
{
    typedef bool (*tMatcher)(char const* argument, SPageMirrorOption& option);
    typedef bool (*tLoader)(CZyString const& value);
    CZyString name;
    CZyString value;
    tMatcher matcher;
    tLoader loader;
};

class CPageMirror : public CZyComponent,
                    public ZyApplication::CZyRootServiceStub,
                    public CDSYSSysetClientGetStub,
                    public IZyProxyConnectListener,
                    public IDSYSSysetProxyNotificationConsumer,
                    public NSyset::IPageMirrorJobConsumer
{
public:
    static unsigned int const sImageCapacity = 8192;

    CPageMirror();
    ~CPageMirror() override;

    void bootApplication(CZyBootParameter const& parameter) override;
    void requestTerminate(CZyTerminateParameter const& parameter) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void processEvent(CDSYSSysetProxyNotificationEvent const& notification) override;
    void processEvent(NSyset::CPageMirrorJobUpdateEvent const& event) override;

    static CZyString const& getPagePath();
    static CZyString const& getPageLockPath();

    // The option loaders and their matcher; "name=value" with a value only.
    static bool matchOption(char const* argument, SPageMirrorOption& option);
    static bool loadSysetPageLockPath(CZyString const& value);
    static bool loadSysetPagePath(CZyString const& value);
    static bool loadSysetClientGetRoleName(CZyString const& value);
    static bool loadSysetProxyRoleName(CZyString const& value);
    static bool parseCommandLine();
    // The root's direct children of every storage type: the lookup entries.
    static unsigned int countLookupItems();

private:
    bool doInitPageBuildContext();
    void releasePageBuildContext();
    void doShutDown();
    void unregister();

    CDSYSSysetProxyProxy* mpProxy;
    SysetPageBld_Context* mpContext;
    int mSequence;
    TZyVector<int> mUpdateIds;
    CZyJobExecutor mExecutor;
};

#endif
