// The profiles of the drive models (rows of the library's device-support
// table): a description per row and the profile that answers as its drive does.
#pragma once

#include <mediasim/OpticalDrive.hpp>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mediasim
{

enum class TemperatureReport
{
    FjTenSense,    // sense bytes 18 and 20 raw (a table or a signed byte), 19 the state
    SignedSense,   // sense byte 18 signed, 19 the state
    UnsignedSense, // sense byte 18 unsigned, 19 the state
    HotFlagSense,  // sense byte 18: 1 when hot
    LoaderVendor,  // 0xFC with byte 3 = 1
    AlpineVendor,  // 0xFD, byte 6 signed
};

// The vendor commands a drive answers.
enum : uint32_t
{
    kSpeedEA = 1u << 0,
    kSpeedF2 = 1u << 1,
    kLaserF0 = 1u << 2,
    kLaserF4 = 1u << 3,
    kLaserE1 = 1u << 4,
    kMechStatusF4 = 1u << 5,
    kSetupFB = 1u << 6,
    kLoaderFC = 1u << 7,
    kTemperatureFD = 1u << 8,
    kInitEC = 1u << 9,
};

struct RowSpec
{
    int row;
    const char* vendor;
    const char* product;
    const char* revision;
    const char* vendorSpecific;
    TemperatureReport temperature;
    uint32_t commands;
};

devsim::ScsiResponse checkCondition(uint32_t code, size_t room);
// Throws std::invalid_argument.
long faultNumber(const std::string& text, long min, long max);

class RowProfile : public DriveProfile
{
public:
    static constexpr int kHotLimit = 85;
    static constexpr int kColdLimit = -20;

    explicit RowProfile(const RowSpec& spec);
    std::string name() const override;
    std::array<uint8_t, 96> inquiry() const override;
    std::array<uint8_t, 3> senseVendorBytes(const DriveState& state) const override;
    uint32_t traySense(const DriveState& state) const override;
    bool mediumPresent(const DriveState& state) const override;
    bool execute(const devsim::ScsiRequest& request, DriveState& state, devsim::ScsiResponse& response) override;
    std::string situation(const std::vector<std::string>& args, DriveState& state) override;

protected:
    bool has(uint32_t command) const;
    int sensorState(int celsius) const;
    uint8_t mediumCode(const DriveState& state) const;
    uint8_t loaderPosition(const DriveState& state) const;
    std::vector<uint8_t> laserAnswer(const DriveState& state, size_t groups) const;
    virtual std::vector<uint8_t> mechanismStatus(const DriveState& state) const;

    RowSpec m_spec;
    int m_mediumCode = -1; // forced, else from the drive's state
    int m_loader = -1;
    bool m_doubleInsertion = false;
    bool m_notConfigured = false; // TEST UNIT READY answers 0x023E00 for a clamped disc
};

// A six-slot changer: the Alpine one (MECHANISM STATUS, MODE SENSE and its
// sense vocabulary) or a Matsushita one (its vendor mechanism status).
class ChangerProfile : public RowProfile
{
public:
    static constexpr int kSlots = 6;
    ChangerProfile(const RowSpec& spec, bool alpine);
    bool execute(const devsim::ScsiRequest& request, DriveState& state, devsim::ScsiResponse& response) override;
    std::string situation(const std::vector<std::string>& args, DriveState& state) override;
    std::string describe(DriveState& state) override;

private:
    struct Slot
    {
        std::optional<Disc> disc;
        bool changed = false;
        bool known = true;
    };
    // A phase of an operation: the sense code, the changer state (1 loading,
    // 2 unloading) and the Matsushita medium code it shows meanwhile.
    struct Phase
    {
        uint32_t sense;
        int state;
        uint8_t mediumCode;
    };
    void begin(std::vector<Phase> phases, std::function<void(DriveState&)> done);
    void advance(DriveState& state);
    int changerState() const;
    uint32_t currentSense(const DriveState& state) const;
    std::vector<uint8_t> senseData(uint32_t code, const DriveState& state) const;
    uint8_t mediumType(const DriveState& state) const;
    std::vector<uint8_t> mechanismStatus(const DriveState& state) const override;
    std::vector<uint8_t> mmcMechanismStatus(const DriveState& state) const;
    bool loadUnload(const devsim::ScsiRequest& request, DriveState& state, devsim::ScsiResponse& response);
    void initMechanism();

    bool m_alpine;
    std::array<Slot, kSlots> m_slots{};
    int m_current = 0;
    bool m_doorOpen = false;
    bool m_loaded = false;
    bool m_finished = false; // an operation ended (medium code 131 until the next)
    std::deque<Phase> m_phases;
    std::function<void(DriveState&)> m_done;
    Clock::time_point m_phaseStart;
    int m_phaseMs = 0;
    bool m_phaseSeen = false;
    int m_forcedSlot = -1;
    int m_parks = 0;
    bool m_fault = false;
    bool m_emergency = false;
    bool m_loadFailure = false;
    bool m_targetFailure = false;
    bool m_mechUnreadable = false;
};

const std::vector<RowSpec>& rowSpecs();
const std::vector<RowSpec>& changerSpecs();
// The rows' profiles by name ("1" to "17").
void addRowProfiles(std::map<std::string, ProfileFactory>& profiles);

} // namespace mediasim
