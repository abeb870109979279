#ifndef PACKAGES_PACKAGEMANAGERTESTCLIENT_HPP
#define PACKAGES_PACKAGEMANAGERTESTCLIENT_HPP

// RpmKeeper's own client of the package manager, driven by seven debug
// commands of the trace channel; it traces every answer.
#include <interfaces/DSYSSwdlPackageManagerClientBase.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <atomic>

class CPackageManagerTestComponent;

// One request of a debug command, handed from the trace thread to the
// client's thread, which owns the proxy.
class CPackageManagerTestRequestEvent : public TZyTypedEvent<CPackageManagerTestRequestEvent>
{
public:
    CPackageManagerTestRequestEvent() = default;
    static CZyClassID const sClassID;

    int mRequest = 0;
    TZyVector<CZyString> mList;
    bool mFlags[7] = {false, false, false, false, false, false, false};
    CZyString mText;
    CZyString mFormat;
};

class CPackageManagerTestClient : public CDSYSSwdlPackageManagerClientBase,
                                  public IZyTypedEventConsumer<CPackageManagerTestRequestEvent>
{
public:
    CPackageManagerTestClient(CPackageManagerTestComponent& owner, char const* role);
    ~CPackageManagerTestClient() override;

    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
    void processEvent(CDSYSSwdlPackageManagerNotificationEvent const& delivery) override
    {
        CDSYSSwdlPackageManagerClientBase::processEvent(delivery);
    }
    void processEvent(CPackageManagerTestRequestEvent const& event) override;

    // Hands a debug command's request to the client's thread.
    void post(CPackageManagerTestRequestEvent* event);

    void responseInstallPackage(tZyInt32 Result,
                                TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails) override;
    void responseErasePackage(tZyInt32 Result,
                              TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails) override;
    void responseQueryInstalledPackage(CZyString const& QueryResult, tZyInt32 Result,
                                       TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails) override;
    void responseQueryPackageFile(CZyString const& QueryResult, tZyInt32 Result,
                                  TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails) override;
    void responseListAllInstalledPackages(TZyVector<CZyString> const& PackageList) override;
    void
    responseInstalledPackageDependencies(TZyVector<DSYSSwdlPackageManager::Dependency> const& DependencyList) override;
    void responsePackageFileDependencies(TZyVector<DSYSSwdlPackageManager::Dependency> const& DependencyList,
                                         tZyInt32 Result,
                                         TZyVector<DSYSSwdlPackageManager::ErrorDetail> const& ErrorDetails) override;

    // The client the debug commands use; null while none exists.
    static std::atomic<CPackageManagerTestClient*> spInstance;

private:
    CPackageManagerTestComponent& mOwner;
    unsigned short mContext;
};

// Splits "a;b" into its pieces; empty pieces are left out.
void splitPackageList(CZyString const& text, TZyVector<CZyString>& list);

#endif
