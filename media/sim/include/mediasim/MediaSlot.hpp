// The media launcher "/dev/mediaslotter": keeps the notification types its
// clients register (decimal and NUL per write), sends notification texts
// (reads and poll, EventDevice), answers GET_DEVICE_DESCRIPTORS
// (0xC1780503, by bus and device or by the path at offset 228) from its
// device table and unplug (0xC1780504). It also keeps the inserted media:
// each a served block device of its image, mounted with plat_mount at its
// mount path and unmounted when removed or unplugged.
#pragma once

#include <devsim/Board.hpp>
#include <devsim/EventDevice.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mediasim
{

class MediaSlot : public devsim::EventDevice
{
public:
    static constexpr uint32_t kGetDeviceDescriptors = 0xC1780503;
    static constexpr uint32_t kUnplug = 0xC1780504;
    static constexpr const char* kPath = "/dev/mediaslotter";
    static constexpr size_t kRecordSize = 376;
    static constexpr size_t kMaxText = 1023;

    struct Medium
    {
        std::string type = "USB"; // USB or SDC
        std::string device;       // the partition, e.g. /dev/umass0t12
        std::string mount;        // e.g. /fs/usb0
        std::string fs;           // vfat, ext2, ...
        uint8_t bus = 1, dev = 2, port = 0, hubDev = 0;
        uint32_t vendor = 0, product = 0, devClass = 0, subClass = 0, speed = 2, flags = 0x1000;
        std::string vendorText, productText, serial;
    };

    MediaSlot();

    // Sends a text to the registered clients ("" when sent, else why).
    std::string send(const std::string& text);
    void addMedium(const Medium& m);
    // The medium at mount (false when there is none), taken off the table.
    bool takeMedium(const std::string& mount, Medium* out);
    // fail CODE ERRNO: a devctl code that fails (0 clears).
    void failCode(uint32_t dcmd, int err);
    // A launcher that goes ends its open files: their pollers wake, and
    // reads, writes and devctls answer ENODEV until it is back.
    void hangUp(bool gone);
    // Told of each medium mounted (true) and of each one removed or
    // unplugged (false), outside the device's lock.
    void setMediumObserver(std::function<void(const Medium&, bool inserted)> observer);
    void mediumChanged(const Medium& m, bool inserted);

    std::string status() override;

protected:
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

private:
    std::vector<std::string> m_registered;
    std::vector<Medium> m_media;
    std::map<uint32_t, int> m_codeFail;
    bool m_hungUp = false;
    std::function<void(const Medium&, bool)> m_observer;
};

// The model host's commands (see mediaslot-model --help).
void addMediaSlotCommands(devsim::Board& board, MediaSlot& slot);
std::string mediaSlotHelp();

} // namespace mediasim
