// A block device ("/dev/hd0") and its partition nodes ("/dev/hd0t77"): reads
// and writes at byte offsets of an image file, lseek and fstat, the CAM
// information devctls, the CAM devctls without data and the CAM
// pass-through, both handed to the model's ScsiTarget.
//
// Board file:
//   device block PATH image=FILE [size=N] [sector=512] [serial=TEXT] [mounted=PATH]
//   partition DISKPATH SUFFIX START LENGTH [mounted=PATH]
// The image is created (sparse, zero) when absent, size= bytes long; without
// size= it must exist. An absolute image path lies under the node's file root.
//
// Devctls: DCMD_CAM_DEVINFO (96 bytes: u32 at 0 the node's blocks, u32 at 16
// the block size), DCMD_CAM_DEV_SERIAL_NUMBER (256 bytes, the serial),
// DCMD_FSYS_MOUNTED_BY (256 bytes, the mount point; ENODEV when none); the
// medium commands 0x0C01, 0x0C02, 0x0C38, 0x0C39 go to ScsiTarget::control;
// the pass-through (0xC0340C07) is one message of the 52-byte record, the
// sense area and the data area, the areas at the record's offsets from the
// message start. Every area must lie behind the record and inside the
// devctl's size, and the command block holds 1 to 16 bytes, else EINVAL.
// Without a target both answer ENOTTY.
//
// Power cut ("cut DEVICE bytes=N", or a fault rule "cut" of the request
// "blk-w" with bytes=): the write that reaches the cut lands its bytes before
// the cut, so the sector at the cut is torn (new before the cut, old after),
// and nothing after it; the writer is killed unanswered, later writes are
// dropped and the host stops ("cut", status 3). Logged: blk-w, cam, cut.
#pragma once

#include <devsim/ScsiTarget.hpp>
#include <devsim/StorageDevice.hpp>

#include <memory>

namespace devsim
{

class BlockDevice : public StorageDevice
{
public:
    struct Config
    {
        std::string image;     // under the file root when absolute
        uint64_t size = 0;     // 0: the existing image's size
        uint32_t sector = 512; // block size
        std::string serial;
        std::string mountedBy; // empty: not mounted
    };

    // The whole disk; ConfigError when the image cannot be opened or made.
    BlockDevice(const std::string& path, const Config& config);
    // A partition of disk: length bytes from start (both whole blocks).
    BlockDevice(const std::string& path, BlockDevice& disk, uint64_t start, uint64_t length,
                const std::string& mountedBy);
    ~BlockDevice() override;

    // The drive model behind the pass-through and the medium commands (shared
    // by the disk's partitions).
    void setTarget(std::shared_ptr<ScsiTarget> target);

    uint64_t start() const { return m_start; }
    uint64_t length() const { return m_length; }

    std::string command(const std::string& verb, const std::vector<std::string>& args) override;
    std::string status() override;

protected:
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

    // The two halves of a pass-through, for a model that holds one and
    // answers it later: the request of a message (0 or EINVAL), and its
    // answer from the target written into the message and logged (0 or
    // ENOTTY without a target).
    static int passThroughRequest(const Bytes& message, ScsiRequest& request);
    int passThroughAnswer(const ScsiRequest& request, Bytes& message);

private:
    struct Disk;

    int passThrough(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, Bytes& message);
    int textDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, const std::string& text, int missing);

    std::shared_ptr<Disk> m_disk;
    uint64_t m_start = 0;
    uint64_t m_length = 0;
    std::string m_mountedBy;
};

} // namespace devsim
