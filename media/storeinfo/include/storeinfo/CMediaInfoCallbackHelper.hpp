// The client of the debug commands "sys_media_storeinfo_GetNANDInfos" and
// "sys_media_storeinfo_GetNANDPartitionInfos": it sends the NAND requests to
// the service of its role and traces the answers. The commands come in the
// trace client's thread and are handed to the thread that attached the
// helper ("Main"), where the proxy lives and the answers arrive; the
// trace client waits (bounded) for the command's return value.
#pragma once

#include <interfaces/DSYSMediaInfoProxy.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <future>
#include <memory>
#include <string>

class CMediaInfoCommandEvent : public TZyTypedEvent<CMediaInfoCommandEvent>
{
public:
    enum
    {
        GET_NAND_INFOS = 0,
        GET_NAND_PARTITION_INFOS = 1
    };
    CMediaInfoCommandEvent(int command, std::string const& name, std::shared_ptr<std::promise<int>> answer)
        : mCommand(command), mName(name), mAnswer(std::move(answer))
    {
    }
    static CZyClassID const sClassID;
    int mCommand;
    std::string mName;
    // The command's answer, for the trace client's thread.
    std::shared_ptr<std::promise<int>> mAnswer;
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

    // From the trace client's thread: hands the command over and waits
    // (bounded) for its answer; -1 when no thread is attached or none came.
    static int post(int command, std::string const& name);

    enum
    {
        ANSWER_WAIT_MS = 5000
    };

private:
    std::string mRoleName;
    std::string mTraceName;
    CDSYSMediaInfoProxy* mProxy;
    bool mAttached;
};
