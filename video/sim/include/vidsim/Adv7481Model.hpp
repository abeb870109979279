// The analogue video decoder chip: its twelve I2C register maps under
// "/dev/i2c/i2c_0/", the chip id, the SDP status and interrupt pages, the
// SD lock interrupt on INT1 (GPIO bank 8 pin 9) and the GPIO bank, pad and
// clock registers the driver maps. Every register access is logged
// ("adv-w"/"adv-r map=NAME [page=XX] reg=XX val=XX"). A camera on one input
// locks the decoder when that input is selected; while the CSI transmitter
// is enabled and the decoder locked, the frame source runs in the norm
// programmed into SDP 0x02 (the camera's norm for the automatic ones).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devsim
{
class Board;
class RegisterWindow;
} // namespace devsim

namespace vidsim
{

class Adv7481Model
{
public:
    enum Map
    {
        IO,
        HDMI_RX_REPEATER,
        HDMI_RX,
        CBUS,
        CEC,
        CP,
        CSI_TXA,
        CSI_TXB,
        DLL,
        EDID,
        INFOFRAME,
        SDP_MAIN,
        MAPS
    };
    static const char* const kMapNames[MAPS];
    // Physical windows of the SoC: GPIO bank 8, the pad configuration and
    // the L4PER clock control.
    static constexpr uint64_t kGpio8 = 0x48053000;
    static constexpr uint64_t kPadCtrl = 0x4A002800;
    static constexpr uint64_t kClockCtrl = 0x4A009000;
    static constexpr size_t kWindow = 0x1000;
    static constexpr int kInt1Pin = 9;
    // GPIO bank 8 pin 9 as the interrupt controller's cascaded vector.
    static constexpr int kInt1Vector = 256 + 7 * 32 + kInt1Pin;

    // run: whether the frame source has a picture; pal: its norm.
    using SourceFn = std::function<void(bool run, bool pal)>;

    // Adds the maps to board and the windows to the node; chipId in io
    // 0xDF/0xE0 (ES3 unless given). onSource may be empty.
    Adv7481Model(devsim::Board& board, uint16_t chipId = 0x2142, SourceFn onSource = {});
    ~Adv7481Model();

    // Chip ids of "ES1", "ES2", "ES3", "ES3.1"; 0 for another name.
    static uint16_t chipIdOf(const std::string& name);

    // Control commands: "signal on|off" (camera plugged or pulled),
    // "norm PAL|NTSC" (the camera's), "adv input N" (the camera's input
    // code), "adv colour 0|1", "adv status REG HEX" (a status-page register
    // as it reads; "adv status REG auto" gives it back to the camera).
    // "" or the reason.
    std::string command(const std::vector<std::string>& words);

    // For in-process tests.
    void setCamera(bool plugged);
    void setStatus(uint8_t reg, std::optional<uint8_t> value);
    uint8_t reg(Map map, uint8_t r, uint8_t page = 0) const;
    devsim::RegisterWindow* window(uint64_t paddr) const;
    bool sourceRunning() const;

    // Called by the map devices (their mutex held).
    void write(Map map, const std::vector<uint8_t>& data);
    void read(Map map, size_t n, std::vector<uint8_t>& out);

private:
    struct Regs
    {
        uint8_t r[256];
    };
    Regs& page(Map map, uint8_t page);
    const Regs* findPage(Map map, uint8_t page) const;
    uint8_t readLocked(Map map, uint8_t r);
    void writeLocked(Map map, uint8_t r, uint8_t v);
    void powerOn();
    bool locked() const;
    bool csiEnabled() const;
    // Re-evaluates lock, interrupt and frame source after a change (mu held);
    // true when INT1 is to be raised.
    bool settle();
    void raiseInt1();
    void logAccess(Map map, const char* kind, uint8_t r, uint8_t v, bool paged) const;

    devsim::Board& m_board;
    uint16_t m_chipId;
    SourceFn m_onSource;
    std::vector<class AdvMapDevice*> m_devices;
    std::vector<std::unique_ptr<devsim::RegisterWindow>> m_windows;
    mutable std::mutex m_mu;
    Regs m_maps[MAPS];
    std::map<uint8_t, Regs> m_sdpPages; // SDP pages other than 0 by selector (references stay valid)
    uint8_t m_ptr[MAPS] = {};
    bool m_camera = false;
    bool m_cameraPal = true;
    bool m_colour = true;
    uint8_t m_cameraInput = 0;
    std::optional<uint8_t> m_statusOverride[256];
    bool m_wasLocked = false;
    uint8_t m_mask = 0; // the SD interrupt mask as last seen
    int m_told = -1;    // the frame source's state as last told: -1 none, else run | pal << 1
};

} // namespace vidsim
