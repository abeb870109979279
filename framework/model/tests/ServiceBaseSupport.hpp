// A test interface written directly on the stub and proxy bases, as the
// generator's classes would be: requests "Echo" (answered by response
// 0x80000000) and "Fire" (no response), the unsolicited response
// 0x80000001, attributes 0xC0000000 and 0xC0000001. Values travel in the
// request's first word and in the response event's value.
#pragma once

#include "ModelTestSupport.hpp"

#include <model/ZyDSIRemoteSender.hpp>
#include <model/ZyProxyBase.hpp>
#include <model/ZyProxyBaseTs.hpp>
#include <model/ZyStubBase.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace sbtest
{
int const REQ_ECHO = 0;
int const REQ_FIRE = 1;
int const RESP_ECHO = static_cast<int>(0x80000000u);
int const RESP_EVENT = static_cast<int>(0x80000001u);
int const ATTR_A = static_cast<int>(0xC0000000u);
int const ATTR_B = static_cast<int>(0xC0000001u);
int const VERSION_ID = static_cast<int>(ZyServices::UPDATE_ID_IMPL_VERSION);

ZyServices::SZyServiceInterfaceData& interfaceData();

// A response or notification with one value; clones keep it.
class CValueEvent : public CZyServiceResponseEvent
{
public:
    CValueEvent(CZyProxyAddress const& target, ZyServices::ResultType result, int updateId, int value)
        : CZyServiceResponseEvent(target, result, static_cast<unsigned int>(updateId)), mValue(value)
    {
    }
    CZyServiceResponseEvent* clone(CZyProxyAddress const& target) const override;
    int mValue;
};

// The stub: REQUEST of Echo holds, answers or defers by mode; the
// framework requests as the generated dispatch handles them. Logs
// "stub:..." lines.
class CIfStub : public CZyStubBase
{
public:
    enum Mode
    {
        HOLD,
        ANSWER,
        DEFER
    };
    explicit CIfStub(char const* name = "TestIf");
    ~CIfStub() override;
    void processEvent(CZyComponentEvent const& event) override;
    void reportLastNotifcationCleared(int updateId) override;

    // Implementation side.
    void answerEcho(int value);
    void sendEvent(int value);
    void setAttribute(int index, int value);
    void error(int requestId);

    Mode mMode = HOLD;
    int mValues[2] = {0, 0};
    ZyServices::DataStateType mStates[2];
    std::vector<int> mDeferrals;

    // The stub of a component index of the stub thread, null when none.
    static CIfStub* at(int index);

private:
    void sendBusyResponse(Listener const& listener);
};

class CIfClient;

// The proxy: requests from a client, responses and notifications to the
// clients' notification events in this thread.
class CIfProxy : public CZyProxyBase
{
public:
    CIfProxy(char const* name, CZyComponentAddress const& stub);
    ~CIfProxy() override;
    static CZyProxyBase* create(char const* name, CZyComponentAddress const& stub);
    static CIfProxy* createProxy(char const* role, IZyProxyConnectListener& listener);

    int requestEcho(CIfClient& client, int value);
    int requestFire(int value);
    void processEvent(CZyProxyEvent const& event) override;
    void releaseResponse() override {}
    void sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, void* consumer) override;

    int mCache[2] = {0, 0};
    int mResponseValue = 0;
    ZyServices::DataStateType mStates[2];

private:
    int mSequence = 0;
};

// Logs "<name>:connected", "<name>:disconnected" and
// "<name>:n:<result>:<update id hex>:<sequence>:<value>".
class CIfClient : public IZyProxyConnectListener
{
public:
    explicit CIfClient(std::string name) : mName(std::move(name)) {}
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    void onNotification(int id, ZyServices::ResultType result, int sequence, int value);

    std::string mName;
    std::function<void()> mOnDisconnect;
};

// Records what the bases hand to the sender thread; answers with mAccept.
class CRecordingSender : public IZyDSIRemoteSender
{
public:
    bool sendServiceRequestEvent(CZyServiceRequestEvent const& event) override;
    bool sendServiceResponseEvent(CZyServiceResponseEvent const& event) override;
    std::atomic<bool> mAccept{true};
};
} // namespace sbtest
