// The adapter type that transports are tested with on their own: its
// validateHeader applies the library's header checks, and every other call
// into the adapter is recorded (a handed-over message is kept as bytes).
#pragma once

#include <someip/SomeIPTypes.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <vector>

namespace SomeIP
{
namespace test
{

// One recorded call. Which members carry data depends on kind: bytes and to for DATA and
// ERROR_HEADER, from for DATA, err for SOCKET_ERROR, code for ERROR_HEADER. The rest keep their
// defaults.
struct AdapterCall
{
    enum Kind
    {
        DATA,
        CONNECTED,
        CONNECT_FAILED,
        SOCKET_ERROR,
        ERROR_HEADER
    };
    AdapterCall(Kind k, const void* e = nullptr) : kind(k), endpoint(e) {}
    Kind kind;
    // Identifies the endpoint by address and does not keep it alive, so compare it but do not
    // dereference it.
    const void* endpoint;
    std::vector<unsigned char> bytes;
    bool hasFrom = false;
    bool hasTo = false;
    sockaddr_in from{};
    sockaddr_in to{};
    int err = 0;
    unsigned char code = 0;
};

// Handlers may run on another thread than the test, so mCalls is touched only under mLock and the
// readers return copies.
class RecordingAdapter
{
public:
    // Leaves no record, and drops the error code that checkHeader fills in; the caller sees just
    // the result.
    template <class E> int validateHeader(std::shared_ptr<E>, unsigned char* header, sockaddr*, bool shortLimit)
    {
        unsigned char code = 0;
        return checkHeader(header, shortLimit, code);
    }
    template <class E>
    int handleData(std::shared_ptr<E> e, sockaddr* from, sockaddr* to, unsigned char* msg, unsigned int len)
    {
        AdapterCall c(AdapterCall::DATA, e.get());
        c.bytes.assign(msg, msg + len);
        // The adapter owns msg from here on, so it must come from new[] and the caller must not
        // use it again. The bytes were copied just above.
        delete[] msg;
        setAddr(c.hasFrom, c.from, from);
        setAddr(c.hasTo, c.to, to);
        record(std::move(c));
        return 0;
    }
    template <class E> void handleConnected(std::shared_ptr<E> e)
    {
        record(AdapterCall(AdapterCall::CONNECTED, e.get()));
    }
    template <class E> void handleConnectFailed(std::shared_ptr<E> e)
    {
        record(AdapterCall(AdapterCall::CONNECT_FAILED, e.get()));
    }
    template <class E> void handleSocketError(std::shared_ptr<E> e, int err)
    {
        AdapterCall c(AdapterCall::SOCKET_ERROR, e.get());
        c.err = err;
        record(std::move(c));
    }
    template <class E> int sendErrorHeader(std::shared_ptr<E> e, unsigned char* msg, unsigned char code, sockaddr* to)
    {
        AdapterCall c(AdapterCall::ERROR_HEADER, e.get());
        // Copies exactly 16 bytes, the size of a SOME/IP header, so msg must hold at least that
        // many. Unlike handleData, this does not delete msg.
        c.bytes.assign(msg, msg + 16);
        c.code = code;
        setAddr(c.hasTo, c.to, to);
        record(std::move(c));
        return 0;
    }

    std::vector<AdapterCall> calls()
    {
        std::lock_guard<std::mutex> g(mLock);
        return mCalls;
    }
    size_t count(AdapterCall::Kind k)
    {
        std::lock_guard<std::mutex> g(mLock);
        size_t n = 0;
        for (const auto& c : mCalls)
            n += c.kind == k;
        return n;
    }
    // The calls of one kind, in order.
    std::vector<AdapterCall> of(AdapterCall::Kind k)
    {
        std::lock_guard<std::mutex> g(mLock);
        std::vector<AdapterCall> out;
        for (const auto& c : mCalls)
            if (c.kind == k)
                out.push_back(c);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mLock);
        mCalls.clear();
    }
    // Waits for at least n calls of kind k, driving step() between looks
    // when given (a dispatcher pumped by the waiting thread).
    bool waitFor(AdapterCall::Kind k, size_t n, int timeoutMs, const std::function<void()>& step = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            // Counting comes before the deadline check, so a timeout of 0 still succeeds when the
            // calls are already there.
            if (count(k) >= n)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Runs without mLock, since a pumped handler may end in record(), which takes that
            // same non-recursive mutex.
            if (step)
                step();
            std::unique_lock<std::mutex> g(mLock);
            // A call recorded between count() and this wait has already sent its notification. The
            // short limit, 1 ms with a step and 20 ms without, bounds that delay, and the loop
            // recounts after any wakeup.
            mChanged.wait_for(g, std::chrono::milliseconds(step ? 1 : 20));
        }
    }

private:
    // For a null address out keeps its zeroed value and has turns false. Otherwise in must point
    // to a full sockaddr_in.
    static void setAddr(bool& has, sockaddr_in& out, const sockaddr* in)
    {
        has = in != nullptr;
        if (in)
            std::memcpy(&out, in, sizeof out);
    }
    void record(AdapterCall c)
    {
        std::lock_guard<std::mutex> g(mLock);
        mCalls.push_back(std::move(c));
        mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<AdapterCall> mCalls;
};

} // namespace test
} // namespace SomeIP
