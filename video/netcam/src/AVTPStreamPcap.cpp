#include <netcam/AVTPStreamPcap.hpp>
#include <drvlog/Log.hpp>

#include <plat/physmem.h>

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>

namespace
{
const int kSnapLen = 1518;
const int kReadTimeoutMs = 100;
const long kFrameDeadlineNs = 300000000;
} // namespace

CAVTPStreamPcap::~CAVTPStreamPcap()
{
    release();
}

void CAVTPStreamPcap::showInterfaceList()
{
    char err[PCAP_ERRBUF_SIZE] = "";
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, err) == -1)
    {
        logError("CAVTPStreamPcap::showInterfaceList: Error in pcap_findalldevs: %s", err);
        return;
    }
    int i = 0;
    for (pcap_if_t* d = all; d; d = d->next)
        logError("%02d: %s", ++i, d->name);
    pcap_freealldevs(all);
}

int CAVTPStreamPcap::init(const char* interface, uint32_t bufferKb, uint32_t /*bufferCount*/)
{
    release();
    char err[PCAP_ERRBUF_SIZE] = "";
    m_pcap = pcap_open_live(interface, kSnapLen, 0, kReadTimeoutMs, err);
    if (!m_pcap)
    {
        logError("CAVTPStreamPcap::init: Unable to open the adapter. %s is not supported", interface);
        showInterfaceList();
        return ENODEV;
    }
    bpf_program filter;
    if (pcap_compile(m_pcap, &filter, "ether proto 0x22F0", 1, 0xFFFFFF) == -1)
    {
        logError("CAVTPStreamPcap::init: Error compiling filter: wrong syntax.");
        release();
        return EIO;
    }
    int rc = pcap_setfilter(m_pcap, &filter);
    pcap_freecode(&filter);
    if (rc == -1)
    {
        logError("CAVTPStreamPcap::init: Error setting the filter");
        release();
        return EIO;
    }
    logNotice("CAVTPStreamPcap::init: dce_alloc_shmem is used");
    uint64_t phys = 0;
    const size_t size = size_t(bufferKb) * 1024;
    void* frame = size ? plat_phys_alloc(size, &phys) : MAP_FAILED;
    if (frame == MAP_FAILED)
    {
        logError("CAVTPStreamPcap::init: memory allocation error");
        release();
        return ENOMEM;
    }
    m_frame = static_cast<uint8_t*>(frame);
    m_frameSize = uint32_t(size);
    rc = m_queue.init();
    if (rc != 0)
    {
        logError("CAVTPStreamPcap::init: mQueue.init failed(%s)", std::strerror(rc));
        release();
        return ENOMEM;
    }
    m_stop.store(false);
    rc = pthread_create(&m_reader, nullptr, readerMain, this);
    if (rc != 0)
    {
        logError("CAVTPStreamPcap::init: pthread_create failed(%s)", std::strerror(rc));
        release();
        return rc;
    }
    m_readerRunning = true;
    return 0;
}

void* CAVTPStreamPcap::readerMain(void* p)
{
    auto* self = static_cast<CAVTPStreamPcap*>(p);
    pthread_setname_np(pthread_self(), "pcapReader");
    while (!self->m_stop.load())
    {
        pcap_pkthdr* hdr = nullptr;
        const u_char* data = nullptr;
        int rc = pcap_next_ex(self->m_pcap, &hdr, &data);
        if (rc == PCAP_ERROR_BREAK)
            break; // release() woke it
        if (rc < 0)
        {
            logError("CAVTPStreamPcap::pcapReader: Error reading the packets: %s(%i)", pcap_geterr(self->m_pcap), rc);
            return nullptr;
        }
        if (rc == 0)
            continue;
        rc = self->m_queue.push(hdr->caplen, data);
        if (rc != 0)
            logError("CAVTPStreamPcap::pcapReader: queue.push failed(%s)", std::strerror(rc));
    }
    return nullptr;
}

bool CAVTPStreamPcap::deadline(timespec& out, const char* who)
{
    if (clock_gettime(CLOCK_MONOTONIC, &out) != 0)
    {
        logError("CAVTPStreamPcap::%s: clock_gettime() failed(%s)", who, std::strerror(errno));
        return false;
    }
    out.tv_nsec += kFrameDeadlineNs;
    if (out.tv_nsec >= 1000000000)
    {
        out.tv_sec += 1;
        out.tv_nsec -= 1000000000;
    }
    return true;
}

int CAVTPStreamPcap::getFrame(uint8_t** data)
{
    timespec until;
    if (!m_frame || !deadline(until, "getFrame"))
        return -1;
    int n = m_assembler.getFrame(m_queue, m_frame, m_frameSize, until);
    if (n > 0)
        *data = m_frame;
    return n;
}

int CAVTPStreamPcap::getNALUnit(uint8_t** data)
{
    timespec until;
    if (!m_frame || !deadline(until, "getNALUnit"))
        return -1;
    uint8_t flags = 0;
    int n = m_assembler.readNALUnit(m_queue, m_frame, m_frameSize, until, &flags);
    if (n > 0)
        *data = m_frame;
    return n < 0 ? -1 : n;
}

void CAVTPStreamPcap::release()
{
    if (m_readerRunning)
    {
        // Not cancelled: the capture library wakes its read for a break, and
        // the read's time-out ends it anyway.
        m_stop.store(true);
        pcap_breakloop(m_pcap);
        int rc = pthread_join(m_reader, nullptr);
        if (rc != 0)
            logError("CAVTPStreamPcap::release: pthread_join failed(%s)", std::strerror(rc));
        m_readerRunning = false;
    }
    m_queue.destroy();
    if (m_pcap)
    {
        pcap_close(m_pcap);
        m_pcap = nullptr;
    }
    if (m_frame)
    {
        plat_phys_free(m_frame, m_frameSize);
        m_frame = nullptr;
        m_frameSize = 0;
    }
}
