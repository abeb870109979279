// The drive handler's devctls from the command line, one answer a line:
//   zydrv-probe [-d PATH] COMMAND
//   info | drive | lot | load | eject | insert | door | start | stop
//   slot N | ejectslot N | access V | speed M S
//   watch N [cycle]   a queue of N entries, one line per queued change;
//                     "cycle" ejects every 20 s and inserts 10 s later
// An error prints "error NAME" (the errno's symbol).
#include <zydrv/ZyDrv.h>

#include <plat/fd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

namespace
{
const char* name(const char* const* names, size_t count, uint32_t v)
{
    return v < count ? names[v] : "-->ERROR_STRING_NOT_FOUND<--";
}
template <size_t N> const char* name(const char* const (&names)[N], uint32_t v)
{
    return name(names, N, v);
}

const char* const kMechanical[] = {"UNKNOWN",       "INITIALISING", "EJECTING",    "LOADING",
                                   "CHANGING_SLOT", "STEADY",       "CLOSING_DOOR"};
const char* const kDisc[] = {"UNKNOWN", "INITIALISING", "NO_DISC", "EJECTED", "LOADED", "IN_A_SLOT", "FAILURE"};
const char* const kDoor[] = {"UNKNOWN", "OPEN", "CLOSED"};
const char* const kMedium[] = {"UNKNOWN", "DVD", "CD", "BD", "INVALID"};
const char* const kTemperature[] = {"UNKNOWN", "OK", "ERROR", "LOW", "HIGH"};

int fail(int error)
{
    const char* const sym = strerrorname_np(error);
    std::printf("error %s\n", sym ? sym : std::to_string(error).c_str());
    return 1;
}

std::string fieldText(const char* field, size_t n)
{
    return std::string(field, strnlen(field, n));
}

void printLoaderInfo(const ZyDrvLoaderInfo& i)
{
    std::printf("mech %s disc %s door %s medium %s %d°C %s", name(kMechanical, i.mechanicalStatus),
                name(kDisc, i.discStatus), name(kDoor, i.doorStatus), name(kMedium, i.discType),
                int(i.temperatureValue), name(kTemperature, i.temperatureStatus));
    if (i.numberOfSlots > 1)
        std::printf(" slot %d/%d", int(i.currentSlot), int(i.numberOfSlots));
    if (i.flag & ZYDRV_FLAG_BUFFER_OVERFLOW)
        std::printf(" overflow");
    std::printf("\n");
    std::fflush(stdout);
}

int command(int fd, int code, void* data = nullptr, size_t size = 0)
{
    int const rc = plat_devctl(fd, code, data, size, nullptr);
    if (rc != 0)
        return fail(rc);
    return 0;
}

int plain(int fd, int code)
{
    int const rc = command(fd, code);
    if (rc == 0)
        std::printf("ok\n");
    return rc;
}

int watch(int fd, const char* path, uint32_t entries, bool cycle)
{
    uint32_t handle = entries;
    if (int rc = command(fd, DCMD_ZYDRV_CREATE_NOTIFICATION_BUF, &handle, sizeof handle))
        return rc;
    std::printf("queue %u\n", handle);
    std::fflush(stdout);
    std::atomic<bool> done{false};
    std::thread cycler;
    if (cycle)
        cycler = std::thread(
            [&]
            {
                int const own = plat_open(path, O_RDWR);
                auto const start = std::chrono::steady_clock::now();
                for (int round = 1; own >= 0 && !done.load(); ++round)
                {
                    auto const eject = start + std::chrono::seconds(30 * round - 10);
                    std::this_thread::sleep_until(eject);
                    (void)plat_devctl(own, int(DCMD_ZYDRV_EJECT), nullptr, 0, nullptr);
                    std::this_thread::sleep_until(eject + std::chrono::seconds(10));
                    (void)plat_devctl(own, int(DCMD_ZYDRV_INSERT), nullptr, 0, nullptr);
                }
                if (own >= 0)
                    plat_close(own);
            });
    int rc = 0;
    for (;;)
    {
        ZyDrvLoaderInfo info;
        info.mechanicalStatus = handle; // the first word names the queue
        int const err = plat_devctl(fd, int(DCMD_ZYDRV_GETLOADERINFO_QUEUED), &info, sizeof info, nullptr);
        if (err == EAGAIN || err == EIO)
        {
            // Not ready yet, or the drive is away: the next change is awaited.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        if (err != 0)
        {
            rc = fail(err);
            break;
        }
        printLoaderInfo(info);
    }
    done = true;
    if (cycler.joinable())
        cycler.detach();
    return rc;
}

int usage()
{
    std::fprintf(stderr, "usage: zydrv-probe [-d PATH] info|drive|lot|load|eject|insert|door|start|stop|slot N|"
                         "ejectslot N|access V|speed M S|watch N [cycle]\n");
    return 2;
}

bool number(const char* text, unsigned long& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return *end == '\0';
}
} // namespace

int main(int argc, char** argv)
{
    const char* path = "/srv/zydrv0";
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-d") == 0)
    {
        path = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return usage();
    std::string const cmd = argv[i];
    const char* const a1 = i + 1 < argc ? argv[i + 1] : nullptr;
    const char* const a2 = i + 2 < argc ? argv[i + 2] : nullptr;
    int const fd = plat_open(path, O_RDWR);
    if (fd < 0)
        return fail(errno);

    unsigned long v1 = 0, v2 = 0;
    int rc = 0;
    if (cmd == "info")
    {
        ZyDrvLoaderInfo info;
        if ((rc = command(fd, DCMD_ZYDRV_GETLOADERINFO, &info, sizeof info)) == 0)
            printLoaderInfo(info);
    }
    else if (cmd == "drive")
    {
        ZyDrvDriveInfoExtended d;
        if ((rc = command(fd, DCMD_ZYDRV_GETDRIVEINFO_EXTENDED, &d, sizeof d)) == 0)
            std::printf("vendor %s product %s version %s slots %d class %u handler %s\n",
                        fieldText(d.vendorId, sizeof d.vendorId).c_str(),
                        fieldText(d.productId, sizeof d.productId).c_str(),
                        fieldText(d.productVersion, sizeof d.productVersion).c_str(), int(d.numberOfSlots),
                        d.driveClass, fieldText(d.softwareVersion, sizeof d.softwareVersion).c_str());
    }
    else if (cmd == "lot")
    {
        ZyDrvLaserOnTime t;
        if ((rc = command(fd, DCMD_ZYDRV_GETLASERONTIME, &t, sizeof t)) == 0)
            std::printf("lot %u dvd %u cd %u bdhigh %u bdlow %u total %u\n", t.isLaserOnTimeSupported,
                        t.DVD_laser_on_time_in_min, t.CD_laser_on_time_in_min, t.BD_HP_laser_on_time_in_min,
                        t.BD_LP_laser_on_time_in_min, t.cumulated_laser_on_time_in_min);
    }
    else if (cmd == "watch" && number(a1, v1))
        rc = watch(fd, path, uint32_t(v1), a2 && std::strcmp(a2, "cycle") == 0);
    else if (cmd == "load")
        rc = plain(fd, DCMD_ZYDRV_LOAD);
    else if (cmd == "eject")
        rc = plain(fd, DCMD_ZYDRV_EJECT);
    else if (cmd == "insert")
        rc = plain(fd, DCMD_ZYDRV_INSERT);
    else if (cmd == "door")
        rc = plain(fd, DCMD_ZYDRV_CLOSEDOOR);
    else if (cmd == "start")
        rc = plain(fd, DCMD_ZYDRV_START);
    else if (cmd == "stop")
        rc = plain(fd, DCMD_ZYDRV_STOP);
    else if ((cmd == "slot" || cmd == "ejectslot") && number(a1, v1) && v1 <= 255)
    {
        uint8_t slot = uint8_t(v1);
        if ((rc = command(fd, cmd == "slot" ? DCMD_ZYDRV_SELECTSLOT : DCMD_ZYDRV_EJECTSLOT, &slot, 1)) == 0)
            std::printf("ok\n");
    }
    else if (cmd == "access" && number(a1, v1))
    {
        uint32_t value = uint32_t(v1);
        if ((rc = command(fd, DCMD_ZYDRV_SETDRIVEACCESS, &value, sizeof value)) == 0)
        {
            value = 0;
            if ((rc = command(fd, DCMD_ZYDRV_GETDRIVEACCESS, &value, sizeof value)) == 0)
                std::printf("access %u\n", value);
        }
    }
    else if (cmd == "speed" && number(a1, v1) && number(a2, v2))
    {
        ZyDrvDriveSpeed s{uint32_t(v1), uint32_t(v2)};
        if ((rc = command(fd, DCMD_ZYDRV_SETDRIVESPEED, &s, sizeof s)) == 0)
            std::printf("ok\n");
    }
    else
    {
        plat_close(fd);
        return usage();
    }
    plat_close(fd);
    return rc;
}
