#include <mediasim/NandFlash.hpp>

#include "DevImages.hpp"

#include <devsim/Board.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/cam.h>
#include <plat/dcmd_fsys.h>
#include <plat/fsys.h>
#include <plat/syspath.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mediasim
{

namespace
{
// Where the images of removed partitions go, out of the node's "/dev".
const char* const kRemovedDir = "/var/sim/nand-model/removed";

const char* const kHelp = R"(The NAND flash: "/dev/sda0", a block device answering DCMD_CAM_DEVINFO
(96 bytes: u32 blocks at 0, u32 block size at 16) and
DCMD_CAM_DEV_SERIAL_NUMBER (256 bytes), and one node "/dev/sda0SUFFIX" per
partition, a block device of its own ext4 image at the system path of the
node (made with mke2fs when absent). DCMD_FSYS_MOUNTED_BY on a partition
answers the mount point that the node's mount table records for it, ENODEV
when there is none. Every devctl is logged as a "devctl" line (cmd=).

Options:
  --serial TEXT                   the serial number (256 characters or more:
                                  the answer's 256 bytes hold no NUL)
  --blocks N                      blocks of the device (default 0x00100000)
  --block-size N                  bytes per block (default 0x1000)
  --partition SUFFIX[:KIB]        a partition node (image size, default 4096)

Control commands (stdin or the control node), besides the kit's own:
  mount SUFFIX PATH               mounts the partition (ext4) on PATH, moving
                                  an earlier mount of it
  umount SUFFIX                   unmounts it
  mounted-by SUFFIX PATH|table    MOUNTED_BY answers PATH (a test's form of
                                  a mount point), or the table again
  remove SUFFIX                   the partition node goes away (opens ENOENT,
                                  its image moves out of "/dev")
The kit's fault rules ("timeout", "busy", "nak") act on the request "devctl".
)";

uint64_t numberOption(const std::string& what, const std::string& text, uint64_t max)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end || errno || v == 0 || v > max)
        throw std::invalid_argument("bad " + what + " '" + text + "'");
    return v;
}

// An ext4 file system of kib KiB in a new image.
void makeImage(const std::string& image, uint32_t kib)
{
    struct stat st;
    if (::stat(image.c_str(), &st) == 0)
        return;
    makeDirs(image);
    std::string const size = std::to_string(kib) + "k";
    const char* argv[] = {"mke2fs", "-q", "-F", "-t", "ext4", image.c_str(), size.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "mke2fs", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        throw std::runtime_error("cannot run mke2fs for " + image);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mke2fs failed for " + image);
}

std::string errorText(int err)
{
    return std::string("error ") + std::strerror(err);
}

struct Partitions
{
    std::map<std::string, NandDevice*> nodes; // by suffix
};

void addCommands(devsim::Board& board, std::shared_ptr<Partitions> parts)
{
    auto node = [parts](const std::string& suffix) -> NandDevice*
    {
        auto const it = parts->nodes.find(suffix);
        return it == parts->nodes.end() ? nullptr : it->second;
    };
    board.addCommand("mount",
                     [node](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: mount SUFFIX PATH";
                         NandDevice* const n = node(w[1]);
                         if (!n)
                             return "no partition " + w[1];
                         std::string const old = mountPointOf(n->path());
                         if (!old.empty() && plat_mount(nullptr, old.c_str(), PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0))
                             return errorText(errno);
                         if (plat_mount(n->path().c_str(), w[2].c_str(), 0, "ext4", nullptr, 0) != 0)
                             return errorText(errno);
                         return "";
                     });
    board.addCommand("umount",
                     [node](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 2)
                             return "usage: umount SUFFIX";
                         NandDevice* const n = node(w[1]);
                         if (!n)
                             return "no partition " + w[1];
                         std::string const old = mountPointOf(n->path());
                         if (old.empty())
                             return "not mounted";
                         if (plat_mount(nullptr, old.c_str(), PLAT_MOUNT_UNMOUNT, nullptr, nullptr, 0) != 0)
                             return errorText(errno);
                         return "";
                     });
    board.addCommand("mounted-by",
                     [node](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: mounted-by SUFFIX PATH|table";
                         NandDevice* const n = node(w[1]);
                         if (!n)
                             return "no partition " + w[1];
                         std::lock_guard<std::mutex> g(n->mutex());
                         n->setMountedByText(w[2] == "table" ? std::string() : w[2]);
                         return "";
                     });
    board.addCommand("remove",
                     [node](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 2)
                             return "usage: remove SUFFIX";
                         NandDevice* const n = node(w[1]);
                         if (!n)
                             return "no partition " + w[1];
                         if (int err = b.withdraw(*n))
                             return errorText(err);
                         if (int err = moveImageAside(n->path(), kRemovedDir))
                             return errorText(err);
                         return "";
                     });
}
} // namespace

NandDescription parseNandOptions(std::vector<std::string>& args)
{
    NandDescription d;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string const& a = args[i];
        bool const own = a == "--serial" || a == "--blocks" || a == "--block-size" || a == "--partition";
        if (!own)
        {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size())
            throw std::invalid_argument(a + " needs a value");
        std::string const v = args[++i];
        if (a == "--serial")
            d.serial = v;
        else if (a == "--blocks")
            d.blocks = uint32_t(numberOption("block count", v, 0xFFFFFFFFu));
        else if (a == "--block-size")
            d.blockSize = uint32_t(numberOption("block size", v, 1u << 20));
        else
        {
            NandDescription::Partition p;
            size_t const colon = v.find(':');
            p.suffix = v.substr(0, colon);
            if (colon != std::string::npos)
                p.kib = uint32_t(numberOption("partition size", v.substr(colon + 1), 1u << 22));
            if (p.suffix.empty() || p.suffix.find('/') != std::string::npos || p.suffix.find(' ') != std::string::npos)
                throw std::invalid_argument("bad partition suffix '" + p.suffix + "'");
            d.partitions.push_back(p);
        }
    }
    args = rest;
    return d;
}

NandDevice::NandDevice(const std::string& path, const Config& config, bool partition)
    : BlockDevice(path, config), m_partition(partition), m_serial(config.serial)
{
}

int NandDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    uint32_t const dcmd = uint32_t(msg->dcmd);
    log("devctl", devsim::TransactionLog::hex32("cmd", dcmd));
    bool const mountedBy = m_partition && dcmd == uint32_t(PLAT_DCMD_FSYS_MOUNTED_BY);
    // A serial of the buffer's size or more fills it without a NUL, as a
    // device may answer.
    bool const fullSerial = !m_partition && dcmd == uint32_t(PLAT_DCMD_CAM_DEV_SERIAL_NUMBER) &&
                            m_serial.size() >= PLAT_DCMD_FSYS_TEXT_SIZE;
    if (!mountedBy && !fullSerial)
        return BlockDevice::devctl(ctp, msg, file);
    devsim::Bytes in;
    int const f = storageFault(ctp, "devctl", in);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    size_t const n = std::min<size_t>(PLAT_DCMD_FSYS_TEXT_SIZE, msg->nbytes);
    if (n == 0)
        return EINVAL;
    devsim::Bytes out(n, 0);
    if (fullSerial)
    {
        std::memcpy(out.data(), m_serial.data(), n);
        return replyDevctl(ctp, msg, 0, out.data(), out.size());
    }
    std::string const text = m_mountedByText.empty() ? mountPointOf(path()) : m_mountedByText;
    if (text.empty())
        return ENODEV;
    std::memcpy(out.data(), text.data(), std::min(text.size(), n - 1));
    return replyDevctl(ctp, msg, 0, out.data(), out.size());
}

std::string mountPointOf(const std::string& device)
{
    int const n = plat_mount_list(nullptr, 0);
    if (n <= 0)
        return "";
    std::vector<plat_mount_entry> entries(size_t(n) + 4);
    int const got = plat_mount_list(entries.data(), int(entries.size()));
    for (int i = 0; i < got && i < int(entries.size()); ++i)
        if (device == entries[size_t(i)].device)
            return entries[size_t(i)].dir;
    return "";
}

NandDevice& addNandModel(devsim::Board& board, const NandDescription& desc)
{
    devsim::BlockDevice::Config c;
    c.image = plat_system_path("/var/sim/nand-model/sda0.img");
    makeDirs(c.image);
    c.size = uint64_t(desc.blocks) * desc.blockSize;
    c.sector = desc.blockSize;
    c.serial = desc.serial;
    auto& dev = board.emplace<NandDevice>(kNandDevicePath, c, false);
    auto parts = std::make_shared<Partitions>();
    for (const NandDescription::Partition& p : desc.partitions)
    {
        std::string const path = std::string(kNandDevicePath) + p.suffix;
        devsim::BlockDevice::Config pc;
        pc.image = plat_system_path(path);
        makeImage(pc.image, p.kib);
        parts->nodes[p.suffix] = &board.emplace<NandDevice>(path, pc, true);
    }
    addCommands(board, parts);
    return dev;
}

std::string nandModelHelp()
{
    return kHelp;
}

} // namespace mediasim
