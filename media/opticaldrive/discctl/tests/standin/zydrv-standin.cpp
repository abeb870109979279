// zydrv-standin: a scripted stand-in of the drive handler's devctl path
// "/srv/zydrv0", for the drive control's fault cases. It plays what its
// commands say and logs every devctl as "devctl NAME size=N data=HEX"; it
// keeps no queue or overflow rules of its own. As the drive handler does, a
// destroyed queue's reads end with EINVAL, the waiting ones at once.
//
// Commands (stdin, one a line; "ok" or "error <why>"):
//   drive HEX                  the drive information record (412 bytes, zero-filled)
//   loader [KEY=VALUE]...      one loader information for the next queued
//                              request: mech disc door slots current slotN
//                              (1-10) medium tempstatus temp error mask flag
//                              bca=HEX, every other byte zero
//   fail CODE ERRNO            the next command CODE fails with ERRNO
//   hold CODE                  the next command CODE waits until its client gives up
//   laser [KEY=VALUE]...       the laser-on-time record: supported dvd cd bdhp bdlp total
// CODE is a command name (DCMD_ZYDRV_LOAD) or a number; ERRNO a name or a number.
#include <discctl/CDriveIOWrapper.hpp>

#include <mediasim/DevctlModel.hpp>

#include <devsim/Board.hpp>
#include <devsim/Bytes.hpp>
#include <devsim/Device.hpp>
#include <devsim/Host.hpp>
#include <devsim/TransactionLog.hpp>

#include <zydrv/ZyDrv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
const int kCodes[] = {DCMD_ZYDRV_INSERT,
                      DCMD_ZYDRV_LOAD,
                      DCMD_ZYDRV_EJECT,
                      DCMD_ZYDRV_SELECTSLOT,
                      DCMD_ZYDRV_EJECTSLOT,
                      DCMD_ZYDRV_CLOSEDOOR,
                      DCMD_ZYDRV_GETLOADERINFO,
                      DCMD_ZYDRV_GETLOADERINFO_QUEUED,
                      DCMD_ZYDRV_GETDRIVEINFO,
                      DCMD_ZYDRV_CREATE_NOTIFICATION_BUF,
                      DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF,
                      DCMD_ZYDRV_SETDRIVEACCESS,
                      DCMD_ZYDRV_GETDRIVEACCESS,
                      DCMD_ZYDRV_SETDRIVESPEED,
                      DCMD_ZYDRV_GETDRIVEINFO_EXTENDED,
                      DCMD_ZYDRV_GETLASERONTIME,
                      DCMD_ZYDRV_STOP,
                      DCMD_ZYDRV_START};

// A command name of the set, or a number (0x... for hex).
bool parseCode(const std::string& text, int& code)
{
    for (int c : kCodes)
    {
        if (text == CDriveIOWrapper::commandName(c))
        {
            code = c;
            return true;
        }
    }
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFFul)
        return false;
    code = static_cast<int>(static_cast<uint32_t>(v));
    return true;
}

bool parseNumber(const std::string& text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && errno == 0 && out >= INT32_MIN && out <= static_cast<long>(UINT32_MAX);
}

class ZyDrvStandin : public devsim::Device
{
public:
    ZyDrvStandin() : Device("zydrv-standin", "/srv/zydrv0") {}

    std::string command(const std::string& verb, const std::vector<std::string>& args) override
    {
        if (verb == "drive")
            return drive(args);
        if (verb == "loader")
            return loader(args);
        if (verb == "fail")
            return fail(args);
        if (verb == "hold")
            return hold(args);
        if (verb == "laser")
            return laser(args);
        return Device::command(verb, args);
    }

    std::string status() override
    {
        return "queued=" + std::to_string(m_loaders.size()) + " waiting=" + std::to_string(m_waiting.size()) +
               " held=" + std::to_string(m_held.size());
    }

    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile&) override
    {
        const int code = msg->dcmd;
        devsim::Bytes in;
        if (int err = devctlData(ctp, msg, in))
            return err;
        log("devctl", std::string(CDriveIOWrapper::commandName(code)) + " size=" + std::to_string(msg->nbytes) +
                          " data=" + devsim::toHex(in));
        auto f = m_fails.find(code);
        if (f != m_fails.end())
        {
            const int err = f->second;
            m_fails.erase(f);
            return err;
        }
        if (m_holds.erase(code))
        {
            m_held.insert(ctp->rcvid);
            return holdForLater(ctp);
        }
        switch (code)
        {
        case DCMD_ZYDRV_GETDRIVEINFO_EXTENDED:
            return replyDevctl(ctp, msg, 0, &m_drive, sizeof m_drive);
        case DCMD_ZYDRV_GETDRIVEINFO:
        {
            uint8_t record[sizeof(ZyDrvDriveInfo)] = {};
            std::memcpy(record, &m_drive, offsetof(ZyDrvDriveInfo, reserved377));
            return replyDevctl(ctp, msg, 0, record, sizeof record);
        }
        case DCMD_ZYDRV_GETLOADERINFO:
            return replyDevctl(ctp, msg, 0, &m_current, sizeof m_current);
        case DCMD_ZYDRV_GETLOADERINFO_QUEUED:
        {
            const uint32_t handle = in.size() >= 4 ? devsim::getLe32(in.data()) : 0;
            if (m_destroyed.count(handle) != 0)
                return EINVAL;
            if (m_loaders.empty())
            {
                m_waiting.push_back(ctp->rcvid);
                m_waitingOn[ctp->rcvid] = handle;
                return holdForLater(ctp);
            }
            m_current = m_loaders.front();
            m_loaders.pop_front();
            return replyDevctl(ctp, msg, 0, &m_current, sizeof m_current);
        }
        case DCMD_ZYDRV_CREATE_NOTIFICATION_BUF:
        {
            const uint32_t handle = ++m_handles;
            return replyDevctl(ctp, msg, 0, &handle, sizeof handle);
        }
        case DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF:
            if (in.size() >= 4)
                destroyQueue(devsim::getLe32(in.data()));
            return replyDevctl(ctp, msg, 0, nullptr, 0);
        case DCMD_ZYDRV_SETDRIVEACCESS:
            if (in.size() >= 4)
                m_access = devsim::getLe32(in.data()) == 0 ? 0u : 1u;
            return replyDevctl(ctp, msg, 0, nullptr, 0);
        case DCMD_ZYDRV_GETDRIVEACCESS:
            return replyDevctl(ctp, msg, 0, &m_access, sizeof m_access);
        case DCMD_ZYDRV_GETLASERONTIME:
            return replyDevctl(ctp, msg, 0, &m_laser, sizeof m_laser);
        default:
            if (std::strcmp(CDriveIOWrapper::commandName(code), "DCMD_UNKNOWN") == 0 && code != DCMD_ZYDRV_START)
                return ENOSYS;
            return replyDevctl(ctp, msg, 0, nullptr, 0);
        }
    }

    // As the drive handler does: a client that gives up gets EINTR.
    int unblock(plat_resmgr_context_t* ctp, devsim::OpenFile&) override
    {
        const int rcvid = ctp->rcvid;
        if (!releaseHeld(rcvid))
            return PLAT_RESMGR_DEFAULT;
        m_held.erase(rcvid);
        for (auto i = m_waiting.begin(); i != m_waiting.end(); ++i)
        {
            if (*i == rcvid)
            {
                m_waiting.erase(i);
                m_waitingOn.erase(rcvid);
                break;
            }
        }
        log("unblock", "errno=" + std::to_string(EINTR));
        return EINTR;
    }

private:
    void destroyQueue(uint32_t handle)
    {
        m_destroyed.insert(handle);
        for (auto i = m_waiting.begin(); i != m_waiting.end();)
        {
            const int rcvid = *i;
            if (m_waitingOn[rcvid] != handle)
            {
                ++i;
                continue;
            }
            i = m_waiting.erase(i);
            m_waitingOn.erase(rcvid);
            if (releaseHeld(rcvid))
                plat_msg_error(rcvid, EINVAL);
        }
    }

    std::string drive(const std::vector<std::string>& args)
    {
        devsim::Bytes b;
        if (args.size() != 1 || !devsim::fromHex(args[0], b) || b.size() > sizeof m_drive)
            return "usage: drive HEX (at most 412 bytes)";
        b.resize(sizeof m_drive, 0);
        std::memcpy(static_cast<void*>(&m_drive), b.data(), sizeof m_drive);
        return "";
    }

    std::string loader(const std::vector<std::string>& args)
    {
        ZyDrvLoaderInfo info;
        for (const std::string& a : args)
        {
            const size_t eq = a.find('=');
            if (eq == std::string::npos)
                return "bad field '" + a + "'";
            const std::string key = a.substr(0, eq);
            const std::string value = a.substr(eq + 1);
            if (key == "bca")
            {
                devsim::Bytes b;
                if (!devsim::fromHex(value, b) || b.size() > sizeof info.bcaCode)
                    return "bad bca";
                std::memcpy(info.bcaCode, b.data(), b.size());
                continue;
            }
            long v = 0;
            if (!parseNumber(value, v))
                return "bad value '" + a + "'";
            const uint32_t u = static_cast<uint32_t>(v);
            if (key == "mech")
                info.mechanicalStatus = u;
            else if (key == "disc")
                info.discStatus = u;
            else if (key == "door")
                info.doorStatus = u;
            else if (key == "slots")
                info.numberOfSlots = static_cast<uint8_t>(u);
            else if (key == "current")
                info.currentSlot = static_cast<uint8_t>(u);
            else if (key.size() > 4 && key.compare(0, 4, "slot") == 0 && std::atoi(key.c_str() + 4) >= 1 &&
                     std::atoi(key.c_str() + 4) <= 10)
                info.slotStatus[std::atoi(key.c_str() + 4) - 1] = u;
            else if (key == "medium")
                info.discType = u;
            else if (key == "tempstatus")
                info.temperatureStatus = u;
            else if (key == "temp")
                info.temperatureValue = static_cast<int32_t>(v);
            else if (key == "error")
                info.errorCode = u;
            else if (key == "mask")
                info.changeMask = u;
            else if (key == "flag")
                info.flag = static_cast<uint8_t>(u);
            else
                return "unknown field '" + key + "'";
        }
        // A request already waiting takes it at once.
        while (!m_waiting.empty())
        {
            const int rcvid = m_waiting.front();
            m_waiting.pop_front();
            m_waitingOn.erase(rcvid);
            if (releaseHeld(rcvid))
            {
                m_current = info;
                replyDevctlLater(rcvid, 0, &info, sizeof info);
                return "";
            }
        }
        m_loaders.push_back(info);
        return "";
    }

    std::string fail(const std::vector<std::string>& args)
    {
        int code = 0;
        const int err = args.size() == 2 ? mediasim::errnoByName(args[1]) : 0;
        if (args.size() != 2 || !parseCode(args[0], code) || err == 0)
            return "usage: fail CODE ERRNO";
        m_fails[code] = err;
        return "";
    }

    std::string hold(const std::vector<std::string>& args)
    {
        int code = 0;
        if (args.size() != 1 || !parseCode(args[0], code))
            return "usage: hold CODE";
        m_holds.insert(code);
        return "";
    }

    std::string laser(const std::vector<std::string>& args)
    {
        ZyDrvLaserOnTime t;
        for (const std::string& a : args)
        {
            const size_t eq = a.find('=');
            long v = 0;
            if (eq == std::string::npos || !parseNumber(a.substr(eq + 1), v))
                return "bad field '" + a + "'";
            const std::string key = a.substr(0, eq);
            const uint32_t u = static_cast<uint32_t>(v);
            if (key == "supported")
                t.isLaserOnTimeSupported = u;
            else if (key == "dvd")
                t.DVD_laser_on_time_in_min = u;
            else if (key == "cd")
                t.CD_laser_on_time_in_min = u;
            else if (key == "bdhp")
                t.BD_HP_laser_on_time_in_min = u;
            else if (key == "bdlp")
                t.BD_LP_laser_on_time_in_min = u;
            else if (key == "total")
                t.cumulated_laser_on_time_in_min = u;
            else
                return "unknown field '" + key + "'";
        }
        m_laser = t;
        return "";
    }

    ZyDrvDriveInfoExtended m_drive;
    ZyDrvLoaderInfo m_current;
    ZyDrvLaserOnTime m_laser;
    uint32_t m_access = 0;
    uint32_t m_handles = 0;
    std::deque<ZyDrvLoaderInfo> m_loaders;
    std::deque<int> m_waiting;
    std::map<int, uint32_t> m_waitingOn; // the queue each waiting read names
    std::set<uint32_t> m_destroyed;
    std::set<int> m_held;
    std::map<int, int> m_fails;
    std::set<int> m_holds;
};
} // namespace

int main(int argc, char** argv)
{
    return devsim::runHost(argc, argv, "zydrv-standin",
                           [](devsim::Board& board)
                           {
                               ZyDrvStandin& dev = board.emplace<ZyDrvStandin>();
                               for (const char* verb : {"drive", "loader", "fail", "hold", "laser"})
                               {
                                   board.addCommand(
                                       verb,
                                       [&dev](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                                       {
                                           std::lock_guard<std::mutex> g(dev.mutex());
                                           return dev.command(w[0], std::vector<std::string>(w.begin() + 1, w.end()));
                                       });
                               }
                           });
}
