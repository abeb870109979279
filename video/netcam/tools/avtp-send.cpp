// avtp-send: packs an H.264 Annex B stream into the camera's AVTP packets and
// writes them to a pcap file or sends them on a network interface through a
// raw packet socket. A test tool: it stands in for the camera.
#include <netcam/test/Stream.hpp>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using netcam::test::Bytes;

namespace
{
void usage(FILE* out, const char* prog)
{
    std::fprintf(out,
                 "usage: %s (--pcap FILE | --interface IF) [--dest MAC] [--fps N] [--first-seq N]\n"
                 "          [--max-payload N] [--drop N]... [--duplicate N]... [--swap N]... [--] STREAM\n"
                 "Packs the H.264 Annex B STREAM into AVTP packets (single NAL units, FU-A for larger\n"
                 "ones, one timestamp per picture, M on the last packet) and writes them to FILE or\n"
                 "sends them on IF (--fps paces the pictures, default as fast as possible).\n"
                 "--drop, --duplicate and --swap take a packet index from 0 (--swap N swaps N and\n"
                 "N + 1); the sequence numbers stay those of the packets as made.\n",
                 prog);
}

bool number(const char* s, unsigned long lo, unsigned long hi, unsigned long& out)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(s, &end, 0);
    if (!*s || *end || errno || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool parseMac(const char* s, uint8_t mac[6])
{
    unsigned v[6];
    char tail;
    if (std::sscanf(s, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
    {
        if (v[i] > 255)
            return false;
        mac[i] = uint8_t(v[i]);
    }
    return true;
}

int sendAll(const std::string& ifname, std::vector<Bytes>& packets, const std::vector<size_t>& pictureEnd, unsigned fps,
            const char* prog)
{
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s == -1)
    {
        std::fprintf(stderr, "%s: raw packet socket: %s\n", prog, std::strerror(errno));
        return 1;
    }
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
    if (ioctl(s, SIOCGIFINDEX, &ifr) == -1)
    {
        std::fprintf(stderr, "%s: interface %s: %s\n", prog, ifname.c_str(), std::strerror(errno));
        close(s);
        return 1;
    }
    const int index = ifr.ifr_ifindex;
    uint8_t src[6] = {0};
    if (ioctl(s, SIOCGIFHWADDR, &ifr) == 0)
        std::memcpy(src, ifr.ifr_hwaddr.sa_data, 6);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = index;
    to.sll_halen = 6;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    size_t picture = 0;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        Bytes& p = packets[i];
        std::memcpy(&p[6], src, 6);
        std::memcpy(to.sll_addr, &p[0], 6);
        if (sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == -1)
        {
            std::fprintf(stderr, "%s: send on %s: %s\n", prog, ifname.c_str(), std::strerror(errno));
            close(s);
            return 1;
        }
        if (fps && picture < pictureEnd.size() && i + 1 == pictureEnd[picture])
        {
            ++picture;
            next.tv_nsec += 1000000000L / long(fps);
            if (next.tv_nsec >= 1000000000L)
            {
                next.tv_sec += 1;
                next.tv_nsec -= 1000000000L;
            }
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR)
            {
            }
        }
    }
    close(s);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::string pcapPath, ifname, stream;
    netcam::test::AvtpForm form;
    unsigned long fps = 0;
    std::set<unsigned long> drop, dup, swap;
    bool positional = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (!positional && (a == "-h" || a == "--help"))
        {
            usage(stdout, argv[0]);
            return 0;
        }
        if (!positional && a == "--")
        {
            positional = true;
            continue;
        }
        if (positional || a.empty() || a[0] != '-')
        {
            if (!stream.empty())
            {
                std::fprintf(stderr, "%s: more than one stream given\n", argv[0]);
                usage(stderr, argv[0]);
                return 2;
            }
            stream = a;
            continue;
        }
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        bool ok = v != nullptr;
        if (ok && a == "--pcap")
            pcapPath = v;
        else if (ok && a == "--interface")
            ifname = v;
        else if (ok && a == "--dest")
            ok = parseMac(v, form.dst);
        else if (ok && a == "--fps")
            ok = number(v, 1, 1000, fps);
        else if (ok && a == "--first-seq")
            ok = number(v, 0, 255, n) && ((form.firstSeq = uint8_t(n)), true);
        else if (ok && a == "--max-payload")
            ok = number(v, 3, 1476, n) && ((form.maxPayload = uint32_t(n)), true);
        else if (ok && a == "--drop")
            ok = number(v, 0, 10000000, n) && drop.insert(n).second;
        else if (ok && a == "--duplicate")
            ok = number(v, 0, 10000000, n) && dup.insert(n).second;
        else if (ok && a == "--swap")
            ok = number(v, 0, 10000000, n) && swap.insert(n).second;
        else
            ok = false;
        if (!ok)
        {
            std::fprintf(stderr, "%s: bad option '%s'%s%s\n", argv[0], a.c_str(), v ? " " : "", v ? v : "");
            usage(stderr, argv[0]);
            return 2;
        }
        ++i;
    }
    if (stream.empty() || pcapPath.empty() == ifname.empty())
    {
        std::fprintf(stderr, "%s: give one of --pcap and --interface, and a stream\n", argv[0]);
        usage(stderr, argv[0]);
        return 2;
    }
    std::ifstream in(stream, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        data.clear();
    std::vector<netcam::test::Picture> pictures = netcam::test::splitPictures(data.data(), data.size());
    if (!in || pictures.empty())
    {
        if (!std::ifstream(stream))
            std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], stream.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "%s: %s holds no H.264 NAL units\n", argv[0], stream.c_str());
        return 2;
    }
    // Where each picture's packets end, for the pacing.
    std::vector<Bytes> made;
    std::vector<size_t> ends;
    for (const auto& p : pictures)
    {
        std::vector<Bytes> one = netcam::test::packetize({p}, form);
        form.firstSeq = uint8_t(form.firstSeq + one.size());
        form.firstTimestamp += form.timestampStep;
        made.insert(made.end(), one.begin(), one.end());
        ends.push_back(made.size());
    }
    for (unsigned long s : swap)
        if (s + 1 < made.size())
            std::swap(made[s], made[s + 1]);
    std::vector<Bytes> packets;
    std::vector<size_t> sentEnds;
    size_t picture = 0;
    for (size_t i = 0; i < made.size(); ++i)
    {
        if (!drop.count(i))
        {
            packets.push_back(made[i]);
            if (dup.count(i))
                packets.push_back(made[i]);
        }
        while (picture < ends.size() && i + 1 == ends[picture])
        {
            sentEnds.push_back(packets.size());
            ++picture;
        }
    }
    if (!pcapPath.empty())
    {
        if (!netcam::test::writePcap(pcapPath, packets))
        {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], pcapPath.c_str());
            return 1;
        }
        return 0;
    }
    return sendAll(ifname, packets, sentEnds, unsigned(fps), argv[0]);
}
