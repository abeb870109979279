// The client side of a message device: opens "/dev/" + name, gives the
// server a channel to wake it on, writes messages and reads the server's,
// sleeping on its channel while none is there. One thread at a time.
#pragma once

#include <communication/Watchdog.hpp>

#include <cstdint>

namespace communication
{

class ResourceManagerClient : public Watchdog::Listener
{
public:
    explicit ResourceManagerClient(const char* name);
    ~ResourceManagerClient() override;
    ResourceManagerClient(const ResourceManagerClient&) = delete;
    ResourceManagerClient& operator=(const ResourceManagerClient&) = delete;

    // What a failed step created stays until stop.
    bool start();
    void stop();
    // The bytes the server took (at most 2048 of one write), 0 on failure.
    int write(const void* data, uint32_t size);
    // One message or part of one; waits for the server's pulse when none is
    // queued. 0 when the connection ended.
    int read(void* buffer, uint32_t size);

    void timeoutOccured(Watchdog& watchdog) override;

    const char* path() const { return m_path; }
    int channel() const { return m_channel; }
    int descriptor() const { return m_fd; }

private:
    const char* m_name;
    int m_channel;
    int m_fd;
    char m_path[256];
};

} // namespace communication
