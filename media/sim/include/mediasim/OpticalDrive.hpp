// The optical drive model: the tray and the disc in it, loading and ejecting
// that take their time, a temperature sensor, the MMC commands of the drive
// handlers and the answers a test scripts. One profile gives the drive's
// INQUIRY data and its vendor sense bytes; a drive model's profile may add
// commands of its own.
#pragma once

#include <mediasim/Disc.hpp>

#include <devsim/ScsiTarget.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsim
{
class Device;
}

namespace mediasim
{

using Clock = std::chrono::steady_clock;

// What a profile sees of the drive.
struct DriveState
{
    bool trayOpen = false;
    std::optional<Disc> disc;
    bool clamped = false; // the disc is in the drive, not in the open tray
    int temperature = 35; // degrees Celsius
    uint32_t access = 1;  // the drive-access value
    int motion = 0;       // 0 still, 1 loading, 2 ejecting
    std::string product;  // the INQUIRY product id in use
    // Laser-on times in seconds: DVD, CD, BD high power, BD low power.
    std::array<uint32_t, 4> laser{};
};

class DriveProfile
{
public:
    virtual ~DriveProfile() = default;
    virtual std::string name() const = 0;
    // The 96 bytes of INQUIRY data.
    virtual std::array<uint8_t, 96> inquiry() const = 0;
    // Bytes 18 to 20 of the drive's sense data.
    virtual std::array<uint8_t, 3> senseVendorBytes(const DriveState& state) const;
    // The not-ready sense code of the tray's state where the drive has one of
    // its own, else 0 and the standard code.
    virtual uint32_t traySense(const DriveState& state) const;
    // The media-present bit of the media event status.
    virtual bool mediumPresent(const DriveState& state) const;
    // A command of the model's own: true when the profile answered it.
    virtual bool execute(const devsim::ScsiRequest& request, DriveState& state, devsim::ScsiResponse& response);
    // The state of the model's own parts, for the status line ("" none).
    virtual std::string describe(DriveState& state);
    // A situation of the model's own parts ("drive ..."): "" or why not.
    virtual std::string situation(const std::vector<std::string>& args, DriveState& state);
};

// The 96 INQUIRY bytes of a removable CD/DVD device (additional length 91).
std::array<uint8_t, 96> inquiryData(const std::string& vendor, const std::string& product, const std::string& revision,
                                    const std::string& vendorSpecific = "");

// Profiles by name ("generic", and those a drive model registers).
using ProfileFactory = std::function<std::unique_ptr<DriveProfile>()>;
void registerProfile(const std::string& name, ProfileFactory factory);
std::unique_ptr<DriveProfile> makeProfile(const std::string& name); // null when unknown
std::vector<std::string> profileNames();

class OpticalDrive : public devsim::ScsiTarget
{
public:
    explicit OpticalDrive(std::unique_ptr<DriveProfile> profile);

    // The device that logs for the model (its lock guards the model too).
    void attach(devsim::Device* device) { m_device = device; }

    devsim::ScsiResponse execute(const devsim::ScsiRequest& request) override;
    int control(uint32_t dcmd) override;

    // ---- the test's side (callers hold the device's lock) ----
    // "" or why not.
    std::string insert(Disc disc);
    std::string remove();
    void pressEject();
    void setTemperature(int celsius) { m_state.temperature = celsius; }
    void setTimes(int loadMs, int ejectMs);
    // Sense codes (0: the drive's own answer) or CAM statuses (1: the drive's
    // own answer) for the next commands of an opcode (-1: any).
    void scriptSense(int opcode, const std::vector<uint32_t>& codes);
    void scriptCamStatus(int opcode, const std::vector<uint8_t>& statuses);
    void setInquiry(const std::optional<std::array<uint8_t, 96>>& data);
    void setLaser(const std::array<uint32_t, 4>& seconds) { m_state.laser = seconds; }
    std::string situation(const std::vector<std::string>& args);
    uint32_t access() const { return m_state.access; }
    void setAccess(uint32_t value) { m_state.access = value; }
    void clearScripts();
    std::string status();

private:
    enum class Motion
    {
        None,
        Loading,
        Ejecting
    };
    struct Scripted
    {
        int opcode;
        bool cam; // a CAM status, else a sense code
        uint32_t value;
    };

    void advance();
    void syncMotion();
    void startEject();
    void startLoad();
    void trayLog(const char* what);
    // The sense code the drive's state gives (0: ready).
    uint32_t stateSense() const;
    devsim::ScsiResponse senseAnswer(uint32_t code, size_t room) const;
    std::vector<uint8_t> senseBytes(uint32_t code) const;
    devsim::ScsiResponse dispatch(const devsim::ScsiRequest& request);
    devsim::ScsiResponse readDiscStructure(const devsim::ScsiRequest& request);
    devsim::ScsiResponse startStop(uint8_t byte4);
    devsim::ScsiResponse eventStatus(const devsim::ScsiRequest& request);

    std::unique_ptr<DriveProfile> m_profile;
    devsim::Device* m_device = nullptr;
    DriveState m_state;
    std::optional<std::array<uint8_t, 96>> m_inquiry;
    Motion m_motion = Motion::None;
    Clock::time_point m_motionEnd;
    int m_loadMs = 200;
    int m_ejectMs = 200;
    uint8_t m_mediaEvent = 0; // GET EVENT STATUS NOTIFICATION's pending media event
    std::deque<Scripted> m_scripts;
};

} // namespace mediasim
