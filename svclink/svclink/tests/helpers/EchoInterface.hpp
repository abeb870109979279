// A small hand-written interface for the tests: the server and client
// halves that generated code would give, over CDSIServer and CDSIClient.
#pragma once
#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIServer.hpp>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace echo
{
enum : unsigned
{
    REQ_ECHO = 0u,    // string -> RSP_ECHO string
    REQ_HOLD = 1u,    // -> RSP_HOLD, answered only by REQ_RELEASE
    REQ_RELEASE = 2u, // answers every held request with their count
    REQ_BUMP = 3u,    // counter + 1, notified
    RSP_ECHO = 0x80000000u,
    RSP_HOLD = 0x80000001u,
    ATTR_COUNTER = 0xC0000000u
};

inline void say(char const* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(char const* format, ...)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Server : public CDSIServer
{
public:
    Server(char const* role, bool rejectWhileBusy, bool ipcEnabled = false, bool tcpEnabled = false)
        : CDSIServer("Echo", role, 1, 0, tcpEnabled, rejectWhileBusy, ipcEnabled)
    {
    }

    void processRequest(CDSIIStream& in) override
    {
        if (mVerbose)
            say("request %u", in.getUpdateId());
        switch (in.getUpdateId())
        {
        case REQ_ECHO:
        {
            CZyString text;
            in.read(text);
            if (in.getError() != 0)
                return;
            respondEcho(text);
            break;
        }
        case REQ_HOLD:
            break; // stays pending
        case REQ_RELEASE:
        {
            TZyVector<OutputStreamInfo> to;
            if (getOutputStreamInfo(RSP_HOLD, to))
            {
                for (std::size_t i = 0; i < to.size(); ++i)
                {
                    OutputStreamInfo const& o = to[i];
                    o.mutex->lock();
                    CDSIOStream s(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, RSP_HOLD,
                                  o.requestId, o.clientParty, o.serverParty);
                    s.write(static_cast<std::uint32_t>(to.size()));
                    s.send(-1);
                    o.mutex->unlock();
                }
            }
            mHoldPending = false;
            break;
        }
        case REQ_BUMP:
            bump();
            break;
        default:
            break;
        }
    }

    void bump()
    {
        ++mCounter;
        sendNotification(ATTR_COUNTER);
    }

    void respondEcho(CZyString const& text)
    {
        TZyVector<OutputStreamInfo> to;
        if (getOutputStreamInfo(RSP_ECHO, to))
        {
            for (std::size_t i = 0; i < to.size(); ++i)
            {
                OutputStreamInfo const& o = to[i];
                o.mutex->lock();
                CDSIOStream s(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, RSP_ECHO, o.requestId,
                              o.clientParty, o.serverParty);
                s.write(text);
                s.send(-1);
                o.mutex->unlock();
            }
        }
        mEchoPending = false;
    }

    void processInternalEvent(int event, void* data) override
    {
        if (mOnInternalEvent)
            mOnInternalEvent(event, data);
    }

    DSI::DataStateType getAttributeState(unsigned) override { return DSI::DATA_STATE_VALID; }
    void setAttributeState(unsigned, DSI::DataStateType) override {}
    void writeAttribute(unsigned, CDSIOStream& s, DSI::UpdateType, short, short) override { s.write(mCounter); }
    unsigned getResponse(unsigned request) override
    {
        return request == REQ_ECHO ? RSP_ECHO : request == REQ_HOLD ? RSP_HOLD : DSI::UPDATE_ID_NONE;
    }
    bool getResponseState(unsigned response) override { return response == RSP_HOLD ? mHoldPending : mEchoPending; }
    void setResponseState(unsigned response, bool pending) override
    {
        (response == RSP_HOLD ? mHoldPending : mEchoPending) = pending;
    }

    std::function<void(int, void*)> mOnInternalEvent;
    bool mVerbose = false;

private:
    std::uint32_t mCounter = 0u;
    bool mHoldPending = false;
    bool mEchoPending = false;
};

class Client : public CDSIClient
{
public:
    explicit Client(char const* role) : CDSIClient("Echo", role, 1, 0) {}

    void componentConnected() override { say("connected"); }
    void componentDisconnected() override { say("disconnected"); }
    void processResponse(CDSIIStream& in) override
    {
        std::uint32_t const result = in.getType();
        if (result == DSI::RESULT_REQUEST_BUSY)
        {
            say("busy 0x%08X", in.getUpdateId());
            return;
        }
        switch (in.getUpdateId())
        {
        case RSP_ECHO:
        {
            CZyString text;
            in.read(text);
            if (text.getByteLength() > 64u)
                say("response echo len %u", text.getByteLength());
            else
                say("response echo %s", text.getBuffer());
            break;
        }
        case RSP_HOLD:
        {
            std::uint32_t n = 0u;
            in.read(n);
            say("response hold %u", n);
            break;
        }
        case ATTR_COUNTER:
        {
            std::uint32_t n = 0u;
            in.read(n);
            if (!mQuiet)
                say("notify %u", n);
            break;
        }
        default:
            say("response 0x%08X", in.getUpdateId());
            break;
        }
    }

    int echo(CZyString const& text)
    {
        if (!mConnected)
            return -1;
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, REQ_ECHO, mClientParty, mServerParty,
                      0u);
        s.write(text);
        return sendRequest(DSI::REQUEST, REQ_ECHO, &s);
    }
    int request(unsigned id) { return sendRequest(DSI::REQUEST, id); }
    // The link the requests take.
    char const* transport() const
    {
        return mIpcFd >= 0 ? "ipc" : (mSocket != nullptr && mSocket->isValid()) ? "tcp" : "mp";
    }

    bool mQuiet = false;
};

// Runs a function once in the sender thread.
class Job : public CDSIGenericFunction
{
public:
    explicit Job(std::function<void()> f) : mF(std::move(f)) {}
    void operator()() override { mF(); }

private:
    std::function<void()> mF;
};
} // namespace echo
