// The drive handler's root component: reads the options and, at the boot
// request, checks the library path and starts the drive handler.
#pragma once

#include <drivehandler/CPGui.hpp>

#include <interfaces/SGDriveHandlerProxy.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyProxyBase.hpp>
#include <model/ZyRootServiceStub.hpp>

class CGRootServiceImpl : public CZyComponent, public ZyApplication::CZyRootServiceStub, public IZyProxyConnectListener
{
public:
    CGRootServiceImpl();
    ~CGRootServiceImpl() override;
    CGRootServiceImpl(const CGRootServiceImpl&) = delete;
    CGRootServiceImpl& operator=(const CGRootServiceImpl&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    using ZyApplication::CZyRootServiceStub::processEvent;
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

private:
    void shutdownWith(const char* text);

    CSGDriveHandlerProxy* mpDriveHandler;
    CPGui mGui;
};

namespace drivehandler
{
CZyComponent* createRootService();
CZyComponent* createDriveHandler();
CZyComponent* createLoaderControl();
void printUsage();
} // namespace drivehandler
