// The camera's AVTP stream captured live on a network adapter: a reader
// thread pushes every packet of the stream's EtherType into the queue, the
// video thread assembles the pictures from it.
#pragma once

#include <netcam/AVTPAssembler.hpp>
#include <netcam/AVTPStream.hpp>
#include <netcam/EthernetPacketQueue.hpp>

#include <pthread.h>

#include <atomic>

struct pcap;

class CAVTPStreamPcap : public CAVTPStream
{
public:
    CAVTPStreamPcap() = default;
    ~CAVTPStreamPcap() override;

    int init(const char* interface, uint32_t bufferKb, uint32_t bufferCount) override;
    int getFrame(uint8_t** data) override;
    int getNALUnit(uint8_t** data) override;
    void release() override;

    // Logs the adapters the capture library knows.
    static void showInterfaceList();

private:
    static void* readerMain(void* self);
    bool deadline(timespec& out, const char* who);

    pcap* m_pcap = nullptr;
    CEthernetPacketQueue m_queue;
    pthread_t m_reader{};
    bool m_readerRunning = false;
    std::atomic<bool> m_stop{false};
    CAVTPAssembler m_assembler;
    uint8_t* m_frame = nullptr;
    uint32_t m_frameSize = 0;
};
