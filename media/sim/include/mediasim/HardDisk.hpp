// The hard disk behind a SCSI/ATA translation layer, served as "/dev/hd0"
// (see hddModelHelp()): identity, SMART tables and self-tests, power states,
// the temperature sensor and the EIDE driver's devctl (0xC00813D1, 8 bytes
// {u32 selector, u32 value}: 2 sets the power mode 1/2/3/5, 0 the APM level,
// 255 turning APM off).
//
// A command with CK_COND comes back completed (CAM status 1 with sense valid)
// with the drive's registers, its error bit included; an error without
// CK_COND is a CAM error (4 with sense valid). Other CAM errors are scripted
// by the test.
#pragma once

#include <devsim/AtaPassThrough.hpp>
#include <devsim/BlockDevice.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devsim
{
class Board;
}

namespace mediasim
{

constexpr const char* kHddDevicePath = "/dev/hd0";

struct SmartAttribute
{
    uint8_t id = 0;
    uint16_t flags = 0;
    uint8_t value = 0;
    uint8_t worst = 0;
    uint64_t raw = 0; // 48 bits
};

// The description file's contents.
struct DiskDescription
{
    std::string model = "SIMULATED DISK";
    std::string serial = "0000000001";
    std::string firmware = "1.0";
    uint32_t capacity = 2048; // sectors of 512 bytes
    std::vector<SmartAttribute> attributes;
    std::map<uint8_t, uint8_t> thresholds;
    uint8_t offlineCapability = 0x5B;
    uint16_t smartCapability = 0x0003;
    uint16_t offlineSeconds = 30;
    uint8_t shortPollMinutes = 2;
    uint8_t extendedPollMinutes = 60;
    unsigned spinUpMs = 0;
    struct Partition
    {
        std::string suffix;      // such as "t177"
        uint32_t sectors = 2048; // its image's size
    };
    std::vector<Partition> partitions;
};

// Parses a description file; throws std::invalid_argument with the line.
DiskDescription loadDiskDescription(const std::string& file);

// The drive: called under the device's lock.
class HardDisk : public devsim::ScsiTarget
{
public:
    enum Power
    {
        Active,
        Idle,
        Standby,
        Sleep
    };

    explicit HardDisk(DiskDescription desc);

    devsim::ScsiResponse execute(const devsim::ScsiRequest& request) override;
    devsim::AtaResult ata(const devsim::AtaCommand& cmd, std::vector<uint8_t>& data);

    // ---- the driver's side ----
    void setPower(Power p) { m_power = p; }
    Power power() const { return m_power; }
    void wake();
    void setApmLevel(uint8_t level) { m_apm = level; }

    // ---- the test's side ----
    void setTemperature(int c) { m_temperature = c; }
    void setUnresponsive(bool on) { m_unresponsive = on; }
    // CHECK POWER MODE answers these registers (sector count, LBA low,
    // status) instead of the power state's, until cleared.
    void setPowerRegisters(uint8_t count, uint8_t lbaLow, uint8_t status)
    {
        m_powerRegisters = {true, count, lbaLow, status};
    }
    void clearPowerRegisters() { m_powerRegisters.set = false; }
    // Sets value (and raw when given) of attribute id; false when it lacks one.
    bool setAttribute(uint8_t id, int value, long long raw);
    void setThreshold(uint8_t id, uint8_t value) { m_desc.thresholds[id] = value; }
    // The next self-test ends with this result nibble (3-8 failures).
    void failNextSelfTest(uint8_t nibble) { m_nextResult = nibble; }
    // Model time goes on by ms (a running self-test progresses).
    void advance(unsigned ms);
    // The next answers carry this sense (fixed format) or CAM status instead.
    void forceSense(uint32_t code) { m_forced.push_back(Forced{code, 0}); }
    void forceCam(uint8_t status) { m_forced.push_back(Forced{0, status}); }
    // The next data-in answer carries only n bytes.
    void shortNext(size_t n) { m_short = n; }
    std::string status() const;

private:
    struct Forced
    {
        uint32_t sense;
        uint8_t cam;
    };
    void identify(std::vector<uint8_t>& d) const;
    void smartData(std::vector<uint8_t>& d) const;
    void smartThresholds(std::vector<uint8_t>& d) const;
    void smartLog(uint8_t address, std::vector<uint8_t>& d) const;
    bool smartFailing() const;
    devsim::AtaResult smart(const devsim::AtaCommand& cmd, std::vector<uint8_t>& data);

    DiskDescription m_desc;
    devsim::AtaPassThrough m_sat;
    Power m_power = Active;
    uint8_t m_apm = 0x80;
    int m_temperature = 35;
    bool m_unresponsive = false;
    bool m_smartEnabled = true;
    uint8_t m_offlineStatus = 0x00;
    uint8_t m_selfTestStatus = 0x00; // high nibble result, low nibble tenths left
    unsigned m_selfTestLeftMs = 0;
    unsigned m_selfTestTotalMs = 0;
    uint8_t m_selfTestNumber = 0;
    uint8_t m_nextResult = 0;
    std::vector<std::pair<uint8_t, uint8_t>> m_selfTestLog; // test number, status
    std::deque<Forced> m_forced;
    struct PowerRegisters
    {
        bool set = false;
        uint8_t count = 0, lbaLow = 0, status = 0;
    } m_powerRegisters;
    size_t m_short = SIZE_MAX;
};

// "/dev/hd0" (and its partition nodes): the block device of the drive with the
// EIDE devctl; each pass-through record is logged as a "pt" line and its 52
// bytes as they came as a "pt-record" line, each open as an "open" line with
// the number of opens so far.
class HardDiskDevice : public devsim::BlockDevice
{
public:
    HardDiskDevice(const std::string& path, const Config& config, std::shared_ptr<HardDisk> disk);
    HardDisk& disk() { return *m_disk; }
    std::string status() override;
    // The next pass-through is held until release() (callers hold mutex()).
    void holdNext() { m_holdNext = true; }
    std::string release();

protected:
    int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg) override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

private:
    struct Held
    {
        int rcvid = -1;
        devsim::ScsiRequest request;
        devsim::Bytes message;
    };
    int eide(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg);
    std::shared_ptr<HardDisk> m_disk;
    unsigned m_opens = 0;
    bool m_holdNext = false;
    std::unique_ptr<Held> m_held;
};

// Adds the disk of the description file and its commands to board.
HardDiskDevice& addHddModel(devsim::Board& board, const std::string& descriptionFile);
std::string hddModelHelp();

} // namespace mediasim
