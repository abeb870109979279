#include <mediasim/HardDisk.hpp>

#include "DevImages.hpp"

#include <devsim/Board.hpp>

#include <plat/syspath.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace mediasim
{

namespace
{
// Where the images of withdrawn partitions wait, out of the node's "/dev".
const char* const kWithdrawnDir = "/var/sim/hdd-model/withdrawn";

const char* const kHelp = R"(The drive: "/dev/hd0", an ATA disk behind a SCSI/ATA translation layer,
answering the CAM pass-through (ATA PASS-THROUGH (16)): IDENTIFY DEVICE,
FLUSH CACHE, EXECUTE DEVICE DIAGNOSTIC, SMART (READ DATA, READ THRESHOLDS,
READ LOG, EXECUTE OFF-LINE IMMEDIATE, ENABLE/DISABLE, RETURN STATUS), CHECK
POWER MODE and the vendor temperature read 0xFC; and the EIDE devctl
0xC00813D1 {u32 selector, u32 value}: selector 2 the power mode (1 active, 2
idle, 3 standby, 5 sleep), selector 0 the APM level (255: APM off). A read
or write wakes a standby or sleeping drive. Each pass-through is logged as a
"pt" line (the record's fields), a "pt-record" line (its 52 bytes) and a
"cam" line; each EIDE devctl as an "eide" line; each open as an "open" line
with the count of opens.

Description file (text, one key a line, '#' comments):
  model TEXT                      up to 40 characters
  serial TEXT                     up to 20
  firmware TEXT                   up to 8
  capacity SECTORS                512-byte sectors (IDENTIFY words 60-61)
  attribute ID FLAGS VALUE WORST RAW   one per SMART attribute (up to 30)
  threshold ID VALUE
  offline-capability BITS         SMART READ DATA byte 367
  smart-capability BITS           bytes 368-369
  polling OFFLINE-S SHORT-MIN EXTENDED-MIN
  spin-up MS
  partition tN [SECTORS]          a node "/dev/hd0tN" of its own image file
                                  (the system path "/dev/hd0tN", default 2048)

Control commands (stdin or the control node), besides the kit's own:
  temperature C                   the sensor (-128..127)
  smart ID VALUE [RAW]            an attribute's normalised (and raw) value
  threshold ID VALUE
  selftest-fail N                 the next self-test ends with result N (3-8)
  advance MS                      model time: a running self-test goes on
  unresponsive on|off             CHECK POWER MODE answers the error bit
  power-registers COUNT LBA STATUS|off
                                  CHECK POWER MODE answers these registers
                                  (sector count, LBA low, status) until off
  power-mode active|idle|standby|sleep
  sense CODE...                   the next answers carry these sense codes
                                  (0xKKAAQQ, fixed format)
  cam-status STATUS...            the next answers carry these CAM statuses
                                  (2 aborted, 4 error, 11 command time-out)
  short N                         the next data-in answer carries N bytes
  pin off|on                      the power pin: off withdraws "/dev/hd0" and its
                                  partition paths (open files stay served, the
                                  images move out of "/dev"), on serves them
                                  again after the spin-up time
  remove                          the drive is gone: its paths are withdrawn
                                  (as with pin off)
  hold                            the next pass-through is held ...
  release                         ... until this answers it
The kit's fault rules "timeout" and "busy" act on the request "cam", and
"timeout", "busy" and "nak" (EIO) on the request "eide".
)";

long numberArg(const std::string& text, long min, long max)
{
    char* end = nullptr;
    errno = 0;
    long long const v = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end || errno || v < min || v > max)
        throw std::invalid_argument("bad number '" + text + "'");
    return long(v);
}

using Handler = std::function<std::string(HardDiskDevice& dev, const std::vector<std::string>& args)>;

void add(devsim::Board& board, HardDiskDevice& dev, const std::string& verb, const char* usage, size_t minArgs,
         size_t maxArgs, Handler fn)
{
    board.addCommand(
        verb,
        [&dev, fn, usage, minArgs, maxArgs](devsim::Board&, const std::vector<std::string>& words, bool*) -> std::string
        {
            std::vector<std::string> args(words.begin() + 1, words.end());
            if (args.size() < minArgs || args.size() > maxArgs)
                return std::string("usage: ") + usage;
            try
            {
                std::lock_guard<std::mutex> g(dev.mutex());
                return fn(dev, args);
            }
            catch (const std::exception& e)
            {
                return e.what();
            }
        });
}

void addCommands(devsim::Board& board, HardDiskDevice& dev)
{
    add(board, dev, "temperature", "temperature C", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            dev.disk().setTemperature(int(numberArg(a[0], -128, 127)));
            return std::string();
        });
    add(board, dev, "smart", "smart ID VALUE [RAW]", 2, 3,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            long long const raw = a.size() == 3 ? numberArg(a[2], 0, 0x7FFFFFFFFFFFFFFFL) : -1;
            if (!dev.disk().setAttribute(uint8_t(numberArg(a[0], 1, 255)), int(numberArg(a[1], 0, 255)), raw))
                return std::string("no attribute ") + a[0];
            return std::string();
        });
    add(board, dev, "threshold", "threshold ID VALUE", 2, 2,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            dev.disk().setThreshold(uint8_t(numberArg(a[0], 1, 255)), uint8_t(numberArg(a[1], 0, 255)));
            return std::string();
        });
    add(board, dev, "selftest-fail", "selftest-fail N", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            dev.disk().failNextSelfTest(uint8_t(numberArg(a[0], 3, 8)));
            return std::string();
        });
    add(board, dev, "advance", "advance MS", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            dev.disk().advance(unsigned(numberArg(a[0], 0, 86400000)));
            return std::string();
        });
    add(board, dev, "unresponsive", "unresponsive on|off", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            if (a[0] != "on" && a[0] != "off")
                return std::string("usage: unresponsive on|off");
            dev.disk().setUnresponsive(a[0] == "on");
            return std::string();
        });
    add(board, dev, "power-registers", "power-registers COUNT LBA STATUS|off", 1, 3,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            if (a.size() == 1 && a[0] == "off")
                dev.disk().clearPowerRegisters();
            else if (a.size() == 3)
                dev.disk().setPowerRegisters(uint8_t(numberArg(a[0], 0, 255)), uint8_t(numberArg(a[1], 0, 255)),
                                             uint8_t(numberArg(a[2], 0, 255)));
            else
                return std::string("usage: power-registers COUNT LBA STATUS|off");
            return std::string();
        });
    add(board, dev, "power-mode", "power-mode active|idle|standby|sleep", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            static const char* const names[] = {"active", "idle", "standby", "sleep"};
            for (int i = 0; i < 4; ++i)
                if (a[0] == names[i])
                {
                    dev.disk().setPower(HardDisk::Power(i));
                    return std::string();
                }
            return std::string("usage: power-mode active|idle|standby|sleep");
        });
    add(board, dev, "sense", "sense CODE...", 1, 64,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            for (const std::string& s : a)
                dev.disk().forceSense(uint32_t(numberArg(s, 1, 0xFFFFFF)));
            return std::string();
        });
    add(board, dev, "cam-status", "cam-status STATUS...", 1, 64,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            for (const std::string& s : a)
                dev.disk().forceCam(uint8_t(numberArg(s, 2, 0x3F)));
            return std::string();
        });
    add(board, dev, "hold", "hold", 0, 0,
        [](HardDiskDevice& dev, const std::vector<std::string>&)
        {
            dev.holdNext();
            return std::string();
        });
    add(board, dev, "release", "release", 0, 0,
        [](HardDiskDevice& dev, const std::vector<std::string>&) { return dev.release(); });
    add(board, dev, "short", "short N", 1, 1,
        [](HardDiskDevice& dev, const std::vector<std::string>& a)
        {
            dev.disk().shortNext(size_t(numberArg(a[0], 0, 511)));
            return std::string();
        });
}
// The disk's paths come and go as a disk driver's do (the board's
// withdrawal, outside the device's lock).
void addPowerCommands(devsim::Board& board, HardDiskDevice& dev, std::vector<HardDiskDevice*> nodes, unsigned spinUpMs)
{
    // The partitions' images lie at their paths; the drive's does not.
    auto setAll = [nodes](devsim::Board& b, bool on) -> std::string
    {
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            HardDiskDevice& n = *nodes[i];
            bool const image = i > 0;
            int err = on && image ? moveImageBack(n.path(), kWithdrawnDir) : 0;
            if (!err)
                err = on ? b.restore(n) : b.withdraw(n);
            if (!err && !on && image)
                err = moveImageAside(n.path(), kWithdrawnDir);
            if (err)
                return std::string("cannot ") + (on ? "restore " : "withdraw ") + n.path() + ": " + std::strerror(err);
        }
        return "";
    };
    board.addCommand("pin",
                     [&dev, setAll, spinUpMs](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 2 || (w[1] != "on" && w[1] != "off"))
                             return "usage: pin off|on";
                         bool const on = w[1] == "on";
                         {
                             std::lock_guard<std::mutex> g(dev.mutex());
                             if (!on)
                                 dev.disk().setPower(HardDisk::Standby);
                         }
                         if (on && spinUpMs > 0)
                             std::this_thread::sleep_for(std::chrono::milliseconds(spinUpMs)); // the spin-up
                         {
                             std::lock_guard<std::mutex> g(dev.mutex());
                             if (on)
                                 dev.disk().setPower(HardDisk::Active);
                         }
                         return setAll(b, on);
                     });
    board.addCommand("remove",
                     [setAll](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                     { return w.size() == 1 ? setAll(b, false) : "usage: remove"; });
}
} // namespace

HardDiskDevice& addHddModel(devsim::Board& board, const std::string& descriptionFile)
{
    DiskDescription desc = loadDiskDescription(descriptionFile);
    devsim::BlockDevice::Config c;
    c.image = plat_system_path("/var/sim/hdd-model/hd0.img");
    c.size = uint64_t(desc.capacity) * 512;
    c.serial = desc.serial;
    std::vector<DiskDescription::Partition> const parts = desc.partitions;
    unsigned const spinUpMs = desc.spinUpMs;
    auto disk = std::make_shared<HardDisk>(std::move(desc));
    auto& dev = board.emplace<HardDiskDevice>(kHddDevicePath, c, disk);
    std::vector<HardDiskDevice*> nodes{&dev};
    for (const DiskDescription::Partition& p : parts)
    {
        devsim::BlockDevice::Config pc;
        pc.image = plat_system_path(std::string(kHddDevicePath) + p.suffix);
        pc.size = uint64_t(p.sectors) * 512;
        nodes.push_back(&board.emplace<HardDiskDevice>(std::string(kHddDevicePath) + p.suffix, pc, disk));
    }
    addCommands(board, dev);
    addPowerCommands(board, dev, nodes, spinUpMs);
    return dev;
}

std::string hddModelHelp()
{
    return kHelp;
}

} // namespace mediasim
