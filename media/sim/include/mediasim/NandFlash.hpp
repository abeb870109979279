// The NAND flash device "/dev/sda0" and its partition nodes "/dev/sda0<SUFFIX>"
// ("/dev/sda0t177", "/dev/sda0t178.1", ...), see nandModelHelp(). Each
// partition is a block device of its own ext4 image at the system path of
// its node; its mounts are the node's mount table (plat_mount).
#pragma once

#include <devsim/BlockDevice.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devsim
{
class Board;
}

namespace mediasim
{

constexpr const char* kNandDevicePath = "/dev/sda0";

struct NandDescription
{
    std::string serial = "NAND-SIM-0001";
    uint32_t blocks = 0x00100000;
    uint32_t blockSize = 0x1000;
    struct Partition
    {
        std::string suffix;  // "t177"
        uint32_t kib = 4096; // the size of its image
    };
    std::vector<Partition> partitions;
};

// Parses the model's options (--serial, --blocks, --block-size,
// --partition SUFFIX[:KIB]) out of args, leaving the others; throws
// std::invalid_argument.
NandDescription parseNandOptions(std::vector<std::string>& args);

// "/dev/sda0" or a partition node: logs each devctl as a "devctl" line
// (cmd=XXXXXXXX); a partition answers DCMD_FSYS_MOUNTED_BY from the node's
// mount table (ENODEV when its device is not mounted) or from the text the
// "mounted-by" command set.
class NandDevice : public devsim::BlockDevice
{
public:
    NandDevice(const std::string& path, const Config& config, bool partition);
    // Empty: from the mount table.
    void setMountedByText(const std::string& text) { m_mountedByText = text; }

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

private:
    bool m_partition;
    std::string m_serial;
    std::string m_mountedByText;
};

// The mount point the node's table records for device; empty when none.
std::string mountPointOf(const std::string& device);

// Adds the device, its partitions (making an ext4 image for each that has
// none) and the commands to board.
NandDevice& addNandModel(devsim::Board& board, const NandDescription& desc);
std::string nandModelHelp();

} // namespace mediasim
