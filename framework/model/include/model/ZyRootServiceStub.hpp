#ifndef MODEL_ZYROOTSERVICESTUB_HPP
#define MODEL_ZYROOTSERVICESTUB_HPP

// The framework's root-service implementation, the base of every
// application's root component: default reactions to the boot request,
// terminate requests, error notifications and load notifications, and the
// moment the exports are registered at the name registry.
#include <model/ZyApplicationEvents.hpp>
#include <model/ZyBootRequestEvent.hpp>
#include <model/ZyComponentLoadNotification.hpp>

#include <interfaces/ZyRootServiceStub.hpp>

// Forwards one event class to an owner's processEvent of that class.
template <class E, class C, class O> class TZyEventDelegator : public C
{
public:
    explicit TZyEventDelegator(O& owner) : mOwner(owner) {}
    void processEvent(E const& event) override { mOwner.processEvent(event); }

private:
    O& mOwner;
};

namespace ZyApplication
{
class CZyRootServiceStub : public ::CZyRootServiceStub
{
public:
    CZyRootServiceStub();
    ~CZyRootServiceStub() override;

    using ::CZyRootServiceStub::processEvent;
    void processEvent(CZyTerminateRequestEvent const& event);
    void processEvent(CZyBootRequestEvent const& event);
    void processEvent(CZyErrorNotificationEvent const& event);
    void processEvent(CZyComponentLoadNotificationEvent const& event);

    // A client asked to boot: an empty parameter, no registration after it.
    void requestBoot() override;
    virtual void bootApplication(CZyBootParameter const& parameter) = 0;
    // Default: shutdown with exit code 0, whatever the reason.
    virtual void requestTerminate(CZyTerminateParameter const& parameter);
    // Default: shutdown with exit code -1.
    virtual void childProcessDied(int processId);
    // Default: traced, then shutdown with exit code -1.
    virtual void threadTerminated(std::uint16_t contextId);
    // Default: traced.
    virtual void watchdogWarning(std::uint16_t contextId);
    virtual void componentLoaded(CZyLoadedComponentInfo const& info);
    virtual void registerDSIExports();
    // Called in bootApplication: the exports wait for registerDSIExports.
    virtual void suppressDSIExportRegistration();

    bool getAutoRegistration() const { return mAutoRegistration; }

private:
    TZyEventDelegator<CZyTerminateRequestEvent, IZyTerminateRequestEventConsumer, CZyRootServiceStub> mTerminate;
    TZyEventDelegator<CZyBootRequestEvent, IZyBootRequestEventConsumer, CZyRootServiceStub> mBoot;
    TZyEventDelegator<CZyErrorNotificationEvent, IZyErrorNotificationEventConsumer, CZyRootServiceStub> mError;
    TZyEventDelegator<CZyComponentLoadNotificationEvent, IZyComponentLoadNotificationEventConsumer, CZyRootServiceStub>
        mLoaded;
    bool mAutoRegistration;
};
} // namespace ZyApplication

#endif
