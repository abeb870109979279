#ifndef MOST_TEST_SIPCLOOP_HPP
#define MOST_TEST_SIPCLOOP_HPP

// Test kit: the part of a NAL that a socket IPC needs, on an event channel
// of its own thread: the receive and connection pulses and the socket-IPC
// timer. Received messages and connection pulses go to a callback, as lines.
#include <most/GQNXChannel.hpp>
#include <most/GQNXPulse.hpp>
#include <most/GSocketIPC.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace most_test
{

// "rx tt=T tag=G val=V tgt=XXXX src=XXXX fb=XX inst=XX func=XXX op=X h=XXXXXXXX payload=HEX"
std::string describeTelegram(DSYSMOSTTypes::MessageType const& message);
// From "TT TAG VAL TGT SRC FB INST FUNC OP HANDLE [HEX]" (hex numbers); null
// for a line that does not parse.
DSYSMOSTTypes::MessageType* parseTelegram(std::string const& line);

class SipcLoop : private IGQNXPulseHandler, public IGSocketIPCTimer
{
public:
    // Lines: describeTelegram of each received message, "connection pulse".
    explicit SipcLoop(std::function<void(std::string const&)> output);
    ~SipcLoop() override;

    // A socket IPC on this loop's pulses and timer, started.
    void open(int mode, int protocol);
    // Stops and joins the socket IPC's threads, then the loop's.
    void close();
    CGSocketIPC& ipc() { return *mIpc; }

    void startSocketIpcTimer(unsigned firstMs, unsigned intervalMs) override;
    void stopSocketIpcTimer() override;

private:
    void onPulse(CGQNXPulse& source) override;

    std::function<void(std::string const&)> mOutput;
    CGQNXChannel mChannel;
    CGQNXConnection mConnection;
    CGQNXPulse mReceive;
    CGQNXPulse mConnected;
    CGQNXPulse mWake;
    CGQNXTimer mTimer;
    std::mutex mIpcLock; // the loop's thread uses the socket IPC too
    std::unique_ptr<CGSocketIPC> mIpc;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

} // namespace most_test

#endif
