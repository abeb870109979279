#include <mediasim/OddModel.hpp>

#include <devsim/Board.hpp>

#include <plat/syspath.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace mediasim
{

namespace
{
const char* const kHelp = R"(The drive: "/dev/cam0/000", a CD/DVD/BD drive with a tray, answering the
CAM pass-through (TEST UNIT READY, REQUEST SENSE, INQUIRY, START STOP UNIT,
READ CAPACITY, READ(10), GET EVENT STATUS NOTIFICATION, MECHANISM STATUS,
READ DISC STRUCTURE, SET CD SPEED), the CAM devctls 0x0C01/0x0C02/0x0C38/
0x0C39 and the drive-access devctl 0xC00813D1. Every command is logged as a
"cam" line of the board's log.

Disc file (text, one key a line, '#' comments):
  medium cd-audio|cd-data|dvd|bd|unreadable
  sense 0x023000|0x023001|0x023002|0x025700   (unreadable discs only)
  last-lba N
  layers 1-4
  bca HEX                  (up to 188 bytes)
  track N audio|data START (one line per track of the TOC)

Control commands (stdin or the control node), besides the kit's own:
  insert FILE              a disc into the open tray, or drawn in when closed
  remove                   the disc out of the open tray
  button                   the eject button: opens a closed tray, closes an open one
  temperature C            the sensor's temperature
  timing load=MS eject=MS  how long loading and ejecting take (TEST UNIT
                           READY answers 0x020401 meanwhile)
  sense [op=HH] CODE...    sense codes answered to the next commands (of
                           opcode HH); 0 leaves one command to the drive
  cam [op=HH] STATUS...    CAM statuses answered instead (2 aborted, 4 error
                           without sense, 10/11 time-outs, 14 bus reset; 1
                           leaves one command to the drive)
  devctl-error EAGAIN|EBADF|EIO...  the next pass-through devctls fail so
  hold [op=HH]             the next pass-through (of opcode HH) is held ...
  release                  ... until this answers it
  access N                 the value the drive-access get answers
  inquiry HEX|default      the INQUIRY data (96 bytes of hex)
  reset-scripts            drops every scripted answer, error and hold
  laser DVD CD BDHIGH BDLOW  the laser-on times (seconds) the vendor reads answer
  drive WHAT VALUE         a situation of a drive model's own parts, as its
                           profile has them: medium-code N|off, loader N|off,
                           double-insertion on|off, not-configured on|off
                           (a clamped disc never becomes ready); the changers
                           (profiles 2, 3, 14): insert SLOT FILE (at the open
                           door), take SLOT, phase-ms N (how long each phase of
                           an operation lasts), current-slot N|off, and on|off:
                           fault, emergency-eject, load-failure, target-failure,
                           mech-unreadable, magazine-unknown, double-insertion
)";

int opcodeArg(std::vector<std::string>& args)
{
    if (!args.empty() && args[0].rfind("op=", 0) == 0)
    {
        char* end = nullptr;
        long const v = std::strtol(args[0].c_str() + 3, &end, 16);
        if (args[0].size() == 3 || *end || v < 0 || v > 0xFF)
            throw std::invalid_argument("bad opcode '" + args[0] + "'");
        args.erase(args.begin());
        return int(v);
    }
    return -1;
}

long numberArg(const std::string& text, long min, long max)
{
    char* end = nullptr;
    errno = 0;
    long const v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || errno || v < min || v > max)
        throw std::invalid_argument("bad number '" + text + "'");
    return v;
}

int errnoArg(const std::string& name)
{
    if (name == "EAGAIN")
        return EAGAIN;
    if (name == "EBADF")
        return EBADF;
    if (name == "EIO")
        return EIO;
    throw std::invalid_argument("unknown error '" + name + "'");
}

using Handler = std::function<std::string(OpticalDriveDevice& dev, std::vector<std::string>& args)>;

void add(devsim::Board& board, OpticalDriveDevice& dev, const std::string& verb, Handler fn)
{
    board.addCommand(verb,
                     [&dev, fn](devsim::Board&, const std::vector<std::string>& words, bool*) -> std::string
                     {
                         std::vector<std::string> args(words.begin() + 1, words.end());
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

void addCommands(devsim::Board& board, OpticalDriveDevice& dev)
{
    add(board, dev, "insert",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.size() != 1)
                return "usage: insert FILE";
            return d.drive().insert(loadDisc(a[0]));
        });
    add(board, dev, "remove",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        { return a.empty() ? d.drive().remove() : "usage: remove"; });
    add(board, dev, "button",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (!a.empty())
                return "usage: button";
            d.drive().pressEject();
            return "";
        });
    add(board, dev, "temperature",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.size() != 1)
                return "usage: temperature C";
            d.drive().setTemperature(int(numberArg(a[0], -100, 200)));
            return "";
        });
    add(board, dev, "timing",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            long load = -1;
            long eject = -1;
            for (const std::string& s : a)
            {
                if (s.rfind("load=", 0) == 0)
                    load = numberArg(s.substr(5), 0, 600000);
                else if (s.rfind("eject=", 0) == 0)
                    eject = numberArg(s.substr(6), 0, 600000);
                else
                    return "usage: timing load=MS eject=MS";
            }
            if (load < 0 || eject < 0)
                return "usage: timing load=MS eject=MS";
            d.drive().setTimes(int(load), int(eject));
            return "";
        });
    add(board, dev, "sense",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            int const op = opcodeArg(a);
            if (a.empty())
                return "usage: sense [op=HH] CODE...";
            std::vector<uint32_t> codes;
            for (const std::string& s : a)
                codes.push_back(uint32_t(numberArg(s, 0, 0xFFFFFF)));
            d.drive().scriptSense(op, codes);
            return "";
        });
    add(board, dev, "cam",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            int const op = opcodeArg(a);
            if (a.empty())
                return "usage: cam [op=HH] STATUS...";
            std::vector<uint8_t> statuses;
            for (const std::string& s : a)
                statuses.push_back(uint8_t(numberArg(s, 1, 0x3F)));
            d.drive().scriptCamStatus(op, statuses);
            return "";
        });
    add(board, dev, "devctl-error",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.empty())
                return "usage: devctl-error EAGAIN|EBADF|EIO...";
            std::vector<int> errors;
            for (const std::string& s : a)
                errors.push_back(errnoArg(s));
            d.failDevctls(errors);
            return "";
        });
    add(board, dev, "hold",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            int const op = opcodeArg(a);
            if (!a.empty())
                return "usage: hold [op=HH]";
            d.holdNext(op);
            return "";
        });
    add(board, dev, "release",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        { return a.empty() ? d.release() : "usage: release"; });
    add(board, dev, "access",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.size() != 1)
                return "usage: access N";
            d.drive().setAccess(uint32_t(numberArg(a[0], 0, 0xFFFFFFFFL)));
            return "";
        });
    add(board, dev, "inquiry",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.size() != 1)
                return "usage: inquiry HEX|default";
            if (a[0] == "default")
            {
                d.drive().setInquiry(std::nullopt);
                return "";
            }
            devsim::Bytes b;
            if (!devsim::fromHex(a[0], b) || b.size() != 96)
                return "the INQUIRY data are 96 bytes of hex";
            std::array<uint8_t, 96> q{};
            std::copy(b.begin(), b.end(), q.begin());
            d.drive().setInquiry(q);
            return "";
        });
    add(board, dev, "laser",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (a.size() != 4)
                return "usage: laser DVD CD BDHIGH BDLOW";
            std::array<uint32_t, 4> s{};
            for (size_t i = 0; i < 4; ++i)
                s[i] = uint32_t(numberArg(a[i], 0, 0xFFFFFF));
            d.drive().setLaser(s);
            return "";
        });
    add(board, dev, "drive",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string { return d.drive().situation(a); });
    add(board, dev, "reset-scripts",
        [](OpticalDriveDevice& d, std::vector<std::string>& a) -> std::string
        {
            if (!a.empty())
                return "usage: reset-scripts";
            d.clearScripts();
            return "";
        });
}
} // namespace

OpticalDriveDevice& addOddModel(devsim::Board& board, const std::string& profileName)
{
    std::unique_ptr<DriveProfile> profile = makeProfile(profileName);
    if (!profile)
        throw std::invalid_argument("unknown profile '" + profileName + "'");
    auto& dev = board.emplace<OpticalDriveDevice>(kOddDevicePath, plat_system_path("/var/sim/odd-model/cam0.img"),
                                                  std::move(profile));
    addCommands(board, dev);
    return dev;
}

std::string oddModelHelp()
{
    return kHelp;
}

} // namespace mediasim
