#ifndef NAMEREGISTRY_IPCSERVER_HPP
#define NAMEREGISTRY_IPCSERVER_HPP

// The master's end of the IPC device: reads the one IPC slave's requests
// (hello, then segmented requests of its session), answers them through
// the registry core.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class IPCConnectionInfo;

class IpcServer
{
public:
    explicit IpcServer(int port);
    // A slave of an IPC master: reads the master's notifications on the
    // device of port + 1 and posts them as pulses to the own channel.
    static std::unique_ptr<IpcServer> forSlave(int masterPort, int (*ownChannel)());
    // The session of this slave's current hello (written by the master link).
    static void setSlaveSession(std::uint64_t session);
    ~IpcServer();

    void start();
    void stop();

    // Reassembly of one request from its segments, apart for the fuzz
    // target. feed() returns Complete with the whole message (header and
    // data) in message(), NeedMore, or Violation when a segment is not
    // part of a legal request (the session is dropped).
    class Assembler
    {
    public:
        enum Result
        {
            NeedMore,
            Complete,
            Violation
        };
        Result feed(const std::uint8_t* segment, std::size_t bytes);
        const std::vector<std::uint8_t>& message() const { return mBuffer; }
        void reset();

    private:
        std::vector<std::uint8_t> mBuffer;
        std::size_t mPosition = 0;
    };

private:
    void run();
    void runSlave();
    void dropSlave();

    bool mSlaveMode = false;
    int (*mOwnChannel)() = nullptr;

    int mPort;
    int mFd = -1;
    std::atomic<bool> mStop{false};
    std::shared_ptr<IPCConnectionInfo> mSlave;
    std::uint64_t mSession = 0;
    std::thread mThread;
};

#endif
