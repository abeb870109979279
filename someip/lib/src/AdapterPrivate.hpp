// The adapter's private part: the requests that wait for responses (keyed by
// their time-out timer) and the clients that responses are routed to.
#pragma once

#include <someip/InputDropCounters.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <utility>

namespace SomeIP
{

extern std::atomic<bool> gShowInput;
extern std::atomic<bool> gShowOutput;

class CSomeIPProtocolAdapter::CZyPrivate : public CHandler, public std::enable_shared_from_this<CZyPrivate>
{
public:
    explicit CZyPrivate(CSomeIPProtocolAdapter& adapter);
    ~CZyPrivate() override;

    int exec(int timerId, int flags) override;

    void addPendingRequest(const std::shared_ptr<sender_receiver_t>& sr, const unsigned char* header,
                           unsigned int timeoutMs);
    void addPendingRequest(const std::shared_ptr<sender_receiver_t>& sr, const unsigned char* header)
    {
        addPendingRequest(sr, header, mResponseTimeoutMs);
    }
    bool hasPendingRequest(const unsigned char* header);
    void clearPendingRequest(const unsigned char* header);
    // Every pending request's timer deleted and its handle freed.
    void clearAll();

    CSomeIPProtocolAdapter& mAdapter;
    unsigned int mResponseTimeoutMs;
    std::map<int, std::unique_ptr<PendingRequestHandle>> mPendingRequests;
    std::map<std::pair<unsigned short, unsigned short>, std::weak_ptr<CClient>> mClients;
    // The client connections waiting for a TCP connector still connecting.
    std::map<std::shared_ptr<sender_receiver_t>, std::list<ConnectClientCommand>> mPendingConnects;
    CRecursiveMutex mPendingMutex;
};

} // namespace SomeIP
