// The drive handler's devctls from the command line, one answer a line:
//   zydrv-probe [-d PATH] COMMAND
//   info | drive | lot | load | eject | insert | door | start | stop
//   slot N | ejectslot N | access V | speed M S
//   watch N [cycle]   a queue of N entries, one line per queued change;
//                     "cycle" ejects every 20 s and inserts 10 s later
// An error prints "error NAME" (the errno's symbol); -h or --help, and
// arguments that make no command, print the usage before any device is opened.
#include <zydrv/ZyDrv.h>

#include <plat/fd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

int usage(FILE* to, int rc)
{
    std::fprintf(to, "usage: zydrv-probe [-d PATH] info|drive|lot|load|eject|insert|door|start|stop|slot N|"
                     "ejectslot N|access V|speed M S|watch N [cycle]\n");
    return rc;
}

bool number(const char* text, unsigned long& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    out = std::strtoul(text, &end, 0);
    return *end == '\0';
}

int info(int fd)
{
    ZyDrvLoaderInfo i;
    int const rc = command(fd, DCMD_ZYDRV_GETLOADERINFO, &i, sizeof i);
    if (rc == 0)
        printLoaderInfo(i);
    return rc;
}

int drive(int fd)
{
    ZyDrvDriveInfoExtended d;
    int const rc = command(fd, DCMD_ZYDRV_GETDRIVEINFO_EXTENDED, &d, sizeof d);
    if (rc == 0)
        std::printf("vendor %s product %s version %s slots %d class %u handler %s\n",
                    fieldText(d.vendorId, sizeof d.vendorId).c_str(),
                    fieldText(d.productId, sizeof d.productId).c_str(),
                    fieldText(d.productVersion, sizeof d.productVersion).c_str(), int(d.numberOfSlots), d.driveClass,
                    fieldText(d.softwareVersion, sizeof d.softwareVersion).c_str());
    return rc;
}

int laserOnTime(int fd)
{
    ZyDrvLaserOnTime t;
    int const rc = command(fd, DCMD_ZYDRV_GETLASERONTIME, &t, sizeof t);
    if (rc == 0)
        std::printf("lot %u dvd %u cd %u bdhigh %u bdlow %u total %u\n", t.isLaserOnTimeSupported,
                    t.DVD_laser_on_time_in_min, t.CD_laser_on_time_in_min, t.BD_HP_laser_on_time_in_min,
                    t.BD_LP_laser_on_time_in_min, t.cumulated_laser_on_time_in_min);
    return rc;
}

int slot(int fd, int code, uint8_t n)
{
    int const rc = command(fd, code, &n, 1);
    if (rc == 0)
        std::printf("ok\n");
    return rc;
}

int access(int fd, uint32_t value)
{
    int rc = command(fd, DCMD_ZYDRV_SETDRIVEACCESS, &value, sizeof value);
    if (rc != 0)
        return rc;
    value = 0;
    if ((rc = command(fd, DCMD_ZYDRV_GETDRIVEACCESS, &value, sizeof value)) == 0)
        std::printf("access %u\n", value);
    return rc;
}

int speed(int fd, ZyDrvDriveSpeed s)
{
    int const rc = command(fd, DCMD_ZYDRV_SETDRIVESPEED, &s, sizeof s);
    if (rc == 0)
        std::printf("ok\n");
    return rc;
}

// The command as a call on the opened device; empty when the arguments make
// no command, so that they are checked before the device is opened.
std::function<int(int)> parse(const std::string& cmd, const char* a1, const char* a2, const char* path)
{
    static const struct
    {
        const char* name;
        int code;
    } kPlain[] = {{"load", DCMD_ZYDRV_LOAD},      {"eject", DCMD_ZYDRV_EJECT}, {"insert", DCMD_ZYDRV_INSERT},
                  {"door", DCMD_ZYDRV_CLOSEDOOR}, {"start", DCMD_ZYDRV_START}, {"stop", DCMD_ZYDRV_STOP}};
    for (const auto& p : kPlain)
        if (cmd == p.name)
            return [code = p.code](int fd) { return plain(fd, code); };
    unsigned long v1 = 0, v2 = 0;
    if (cmd == "info")
        return info;
    if (cmd == "drive")
        return drive;
    if (cmd == "lot")
        return laserOnTime;
    if (cmd == "watch" && number(a1, v1))
    {
        bool const cycle = a2 && std::strcmp(a2, "cycle") == 0;
        return [=](int fd) { return watch(fd, path, uint32_t(v1), cycle); };
    }
    if ((cmd == "slot" || cmd == "ejectslot") && number(a1, v1) && v1 <= 255)
    {
        int const code = cmd == "slot" ? DCMD_ZYDRV_SELECTSLOT : DCMD_ZYDRV_EJECTSLOT;
        return [=](int fd) { return slot(fd, code, uint8_t(v1)); };
    }
    if (cmd == "access" && number(a1, v1))
        return [=](int fd) { return access(fd, uint32_t(v1)); };
    if (cmd == "speed" && number(a1, v1) && number(a2, v2))
        return [=](int fd) { return speed(fd, ZyDrvDriveSpeed{uint32_t(v1), uint32_t(v2)}); };
    return {};
}
} // namespace

int main(int argc, char** argv)
{
    const char* path = "/srv/zydrv0";
    int i = 1;
    if (i < argc && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0))
        return usage(stdout, 0);
    if (i + 1 < argc && std::strcmp(argv[i], "-d") == 0)
    {
        path = argv[i + 1];
        i += 2;
    }
    if (i >= argc)
        return usage(stderr, 2);
    const char* const a1 = i + 1 < argc ? argv[i + 1] : nullptr;
    const char* const a2 = i + 2 < argc ? argv[i + 2] : nullptr;
    std::function<int(int)> const run = parse(argv[i], a1, a2, path);
    if (!run)
        return usage(stderr, 2);
    int const fd = plat_open(path, O_RDWR);
    if (fd < 0)
        return fail(errno);
    int const rc = run(fd);
    plat_close(fd);
    return rc;
}
