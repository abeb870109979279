#ifndef COREKIT_ZYSIMUIODEVICESERVER_HPP
#define COREKIT_ZYSIMUIODEVICESERVER_HPP

// The base of device servers that stand in for real devices. It is not in
// the in-process registry; start() serves its path through the platform's
// resource manager on a thread of its own, so devices of every process of
// the node reach it by path. The slots run on that thread, one at a time.
// Derived classes call stop() in their destructor, before their part of the
// object goes.
#include <corekit/ZyIODeviceServer.hpp>

#include <atomic>
#include <pthread.h>

class CZySimuIODeviceServer : public IZyIODeviceServer
{
public:
    explicit CZySimuIODeviceServer(const CZyString& path);
    ~CZySimuIODeviceServer() override;

    // Attaches the path (absolute, under the node's namespace); false with
    // errno when it cannot be served (EEXIST while another process serves it).
    bool start();
    void stop();
    bool isServing() const { return mThreadRunning; }
    const CZyString& getPath() const { return mPath; }

    // Largest read or devctl data area handed to the slots in one call.
    static const int sMaxTransfer = 65536;

    struct SPrivate;

private:
    static void* run(void* self);

    CZyString mPath;
    SPrivate* mPrivate;
    pthread_t mThread;
    bool mThreadRunning;
    std::atomic<bool> mStopRequested;
};

#endif
