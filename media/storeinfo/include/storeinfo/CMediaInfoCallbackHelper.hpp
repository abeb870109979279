// The client of the debug commands "sys_media_storeinfo_GetNANDInfos" and
// "sys_media_storeinfo_GetNANDPartitionInfos": it sends the NAND requests to
// the service of its role and traces the answers. The commands come in the
// trace client's thread and are handed to the thread that attached the
// helper ("Main"), where the proxy lives and the answers arrive.
#pragma once

#include <interfaces/DSYSMediaInfoProxy.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <string>

class CMediaInfoCommandEvent : public TZyTypedEvent<CMediaInfoCommandEvent>
{
public:
    enum
    {
        GET_NAND_INFOS = 0,
        GET_NAND_PARTITION_INFOS = 1
    };
    CMediaInfoCommandEvent(int command, std::string const& name) : mCommand(command), mName(name) {}
    static CZyClassID const sClassID;
    int mCommand;
    std::string mName;
};

class CMediaInfoCallbackHelper : public IDSYSMediaInfoNotificationConsumer,
                                 public IZyProxyConnectListener,
                                 public IZyTypedEventConsumer<CMediaInfoCommandEvent>
{
public:
    // Built on first use (in the thread that attaches it).
    static CMediaInfoCallbackHelper& instance();
    static void release();

    CMediaInfoCallbackHelper(char const* roleName, char const* traceName);
    ~CMediaInfoCallbackHelper() override;

    // The commands go to the calling thread from now on.
    void attach();
    void detach();

    // The proxy, created on first need; null when that fails.
    CDSYSMediaInfoProxy* getProxy();
    // The commands, in the attached thread: 0, or -1 without a proxy.
    int getNandInfos();
    int getNandPartitionInfos(std::string const& name);

    void processEvent(CDSYSMediaInfoNotificationEvent const& delivery) override;
    void processEvent(CMediaInfoCommandEvent const& event) override;
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}

    // From the trace client's thread: hands the command over; -1 when no
    // thread is attached.
    static int post(int command, std::string const& name);

private:
    std::string mRoleName;
    std::string mTraceName;
    CDSYSMediaInfoProxy* mProxy;
    bool mAttached;
};
