/*
 * Serves an image file as a block device, with partitions as further devices over the same file.
 * Whole disk and partitions share one Disk, which holds the descriptor, the SCSI target and the
 * power-cut state, so a cut through one of them silences reads, writes and devctls on them all.
 * Requests first test that state, then pass the fault rules, and only then touch the image or the
 * target. Offsets are relative to the device; m_start is added at the file access. Pass-through
 * devctls are unpacked into a ScsiRequest, run by the target and packed back into the client's
 * message.
 */
#include <devsim/BlockDevice.hpp>

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>
#include <devsim/TransactionLog.hpp>

#include "ImageFiles.hpp"

#include <plat/cam.h>
#include <plat/dcmd_fsys.h>
#include <plat/syspath.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace devsim
{

namespace
{
const uint32_t kDevInfo = uint32_t(PLAT_DCMD_CAM_DEVINFO);
const uint32_t kSerial = uint32_t(PLAT_DCMD_CAM_DEV_SERIAL_NUMBER);
const uint32_t kPassThrough = uint32_t(PLAT_DCMD_CAM_PASS_THRU);
const uint32_t kMountedBy = uint32_t(PLAT_DCMD_FSYS_MOUNTED_BY);
const size_t kDevInfoSize = 96;
const size_t kTextSize = PLAT_DCMD_FSYS_TEXT_SIZE;

std::string hexOff(const char* name, uint64_t v)
{
    char b[48];
    std::snprintf(b, sizeof b, "%s=%08llX", name, (unsigned long long)v);
    return b;
}

// An area of the pass-through message: behind the record, inside the message.
bool areaFits(uint64_t at, uint64_t length, size_t message)
{
    // at <= message is tested before the subtraction, which would wrap otherwise. In a 100-byte
    // message an area of 20 bytes at 90 is refused, as only 10 are left. An empty area passes with
    // whatever offset it has, since nothing is copied for it.
    return length == 0 || (at >= PLAT_CAM_PT_SIZE && at <= message && length <= message - at);
}

BlockDevice::Config blockConfig(const DeviceConfig& c)
{
    BlockDevice::Config b;
    std::string const image = c.text("image");
    if (image.empty())
        throw ConfigError("a block device needs image=");
    b.image = image[0] == '/' ? plat_system_path(image) : image;
    b.sector = uint32_t(c.number("sector", 512, 1u << 20));
    b.size = c.number("size", 0, UINT64_MAX / 2);
    // The zero test comes first because the remainder would divide by zero. A size of 0 passes and
    // means that the existing file's own size is used.
    if (b.sector == 0 || b.size % b.sector != 0)
        throw ConfigError("size= must be a multiple of sector=");
    b.serial = c.text("serial");
    b.mountedBy = c.text("mounted");
    return b;
}

DeviceTypeRegistrar gBlockType("block", {"image", "size", "sector", "serial", "mounted"},
                               [](const DeviceConfig& c)
                               { return std::unique_ptr<Device>(new BlockDevice(c.path(), blockConfig(c))); });

// Base 0 takes decimal, 0x hex and leading-zero octal. strtoull would wrap a negative number to a
// huge one, hence the test for '-', and it reports overflow only through errno, which is therefore
// cleared first.
uint64_t number(const std::string& what, const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end || errno)
        throw ConfigError("bad " + what + " '" + text + "'");
    return v;
}

// partition DISKPATH SUFFIX START LENGTH [mounted=PATH]
DirectiveRegistrar gPartition("partition",
                              [](Board& board, const std::vector<std::string>& args)
                              {
                                  if (args.size() != 4 && args.size() != 5)
                                      throw ConfigError("usage: partition DISKPATH SUFFIX START LENGTH [mounted=PATH]");
                                  auto* disk = dynamic_cast<BlockDevice*>(board.device(args[0]));
                                  if (!disk || disk->start() != 0)
                                      throw ConfigError("no block device '" + args[0] + "'");
                                  std::string mounted;
                                  if (args.size() == 5)
                                  {
                                      if (args[4].rfind("mounted=", 0) != 0)
                                          throw ConfigError("unknown key '" + args[4] + "'");
                                      mounted = args[4].substr(8);
                                  }
                                  // The partition's path is the two words joined: "/dev/hd0" and
                                  // "t12" give "/dev/hd0t12".
                                  board.emplace<BlockDevice>(args[0] + args[1], *disk, number("start", args[2]),
                                                             number("length", args[3]), mounted);
                              });
} // namespace

// Owned jointly by the disk's device and its partitions, so the descriptor is closed when the last
// of them goes. The fields above mu are set while the disk's device is constructed and only read
// afterwards, which is why they are used without the lock.
struct BlockDevice::Disk
{
    int fd = -1;
    uint64_t size = 0;
    uint32_t sector = 512;
    std::string serial;
    std::mutex mu; // the fields below
    std::shared_ptr<ScsiTarget> target;
    // Negative means that no cut is armed; 0 cuts at the next write that has data, before a byte
    // of it lands.
    int64_t cutAfter = -1; // an armed cut: bytes still to land
    bool cut = false;      // power is gone

    ~Disk()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the image, creating it only when a size is configured; without one the file must exist and
// gives the size. If a check throws, m_disk is already built and its destructor closes the
// descriptor.
BlockDevice::BlockDevice(const std::string& path, const Config& config)
    : StorageDevice("block", path), m_disk(std::make_shared<Disk>())
{
    Disk& d = *m_disk;
    d.sector = config.sector;
    d.serial = config.serial;
    // O_NOFOLLOW refuses an image path whose last component is a symbolic link.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (config.size != 0)
    {
        flags |= O_CREAT;
        makeParentDirs(config.image);
    }
    d.fd = ::open(config.image.c_str(), flags, 0644);
    struct stat st;
    // For a file that opens but is not a regular one no call has failed, so errno may be 0 and
    // EINVAL stands in.
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw ConfigError(path + ": cannot open " + config.image + ": " + std::strerror(errno ? errno : EINVAL));
    // Resizing keeps the contents up to the new size; a file that grows reads as zeros in the
    // added part.
    if (config.size != 0 && uint64_t(st.st_size) != config.size && ::ftruncate(d.fd, off_t(config.size)) != 0)
        throw ConfigError(path + ": cannot size " + config.image + ": " + std::strerror(errno));
    d.size = config.size != 0 ? config.size : uint64_t(st.st_size);
    if (d.size % d.sector != 0)
        throw ConfigError(path + ": " + config.image + " is no whole number of blocks");
    m_length = d.size;
    m_mountedBy = config.mountedBy;
    attr().mode = S_IFBLK | 0660;
    attr().nbytes = off_t(m_length);
}

// start counts from the beginning of the image. The range test compares length with what is left
// behind start, so that start + length cannot overflow: on a disk of 0x100000 bytes, start 0xF0000
// leaves 0x10000 and a length of 0x20000 is refused.
BlockDevice::BlockDevice(const std::string& path, BlockDevice& disk, uint64_t start, uint64_t length,
                         const std::string& mountedBy)
    : StorageDevice("block", path), m_disk(disk.m_disk), m_start(start), m_length(length), m_mountedBy(mountedBy)
{
    uint32_t const sector = m_disk->sector;
    if (length == 0 || start % sector != 0 || length % sector != 0 || start > m_disk->size ||
        length > m_disk->size - start)
        throw ConfigError(path + ": a partition is whole blocks inside its disk");
    attr().mode = S_IFBLK | 0660;
    attr().nbytes = off_t(m_length);
}

BlockDevice::~BlockDevice() = default;

// The target belongs to the shared disk: set through one device, it also serves the disk's other
// devices.
void BlockDevice::setTarget(std::shared_ptr<ScsiTarget> target)
{
    std::lock_guard<std::mutex> g(m_disk->mu);
    m_disk->target = std::move(target);
}

// Arms a cut that counts the bytes written through the disk and its partitions together. N may not
// exceed INT64_MAX because the counter is signed, and a later command replaces the count.
std::string BlockDevice::command(const std::string& verb, const std::vector<std::string>& args)
{
    if (verb != "cut")
        return Device::command(verb, args);
    if (args.size() == 1 && args[0].rfind("bytes=", 0) == 0)
    {
        std::string const value = args[0].substr(6);
        char* end = nullptr;
        errno = 0;
        unsigned long long const n = std::strtoull(value.c_str(), &end, 0);
        if (!value.empty() && value[0] != '-' && !*end && errno == 0 && n <= uint64_t(INT64_MAX))
        {
            std::lock_guard<std::mutex> g(m_disk->mu);
            m_disk->cutAfter = int64_t(n);
            return "";
        }
    }
    return "usage: cut " + path() + " bytes=N";
}

std::string BlockDevice::status()
{
    char b[128];
    std::snprintf(b, sizeof b, "start=0x%llX length=0x%llX sector=%u", (unsigned long long)m_start,
                  (unsigned long long)m_length, m_disk->sector);
    return b;
}

int BlockDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file)
{
    {
        std::lock_guard<std::mutex> g(m_disk->mu);
        if (m_disk->cut)
            return PLAT_RESMGR_NOREPLY;
    }
    int64_t const off = file.offset();
    size_t n = 0;
    // At or past the end n stays 0 and the client gets an empty read. With a length of 0x1000 and
    // an offset of 0xE00, a request for 1024 bytes gives 512.
    if (off >= 0 && uint64_t(off) < m_length && msg->nbytes > 0)
        n = size_t(std::min<uint64_t>({uint64_t(msg->nbytes), kMaxTransfer, m_length - uint64_t(off)}));
    Bytes out(n);
    if (n > 0 && ::pread(m_disk->fd, out.data(), n, off_t(m_start + uint64_t(off))) != ssize_t(n))
        return EIO;
    // The rules run on the bytes already read, so a short or corrupt fault changes what the client
    // sees and not the image. The offset then advances by what the fault left.
    int const f = storageFault(ctp, "blk-r", out);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    file.offset() = off + int64_t(out.size());
    return replyRead(ctp, out.data(), out.size());
}

int BlockDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file)
{
    Bytes data;
    if (int err = writeData(ctp, msg, data))
        return err;
    int64_t cutRule = -1;
    // Run before anything lands, so a short or corrupt fault decides what reaches the image.
    int const f = storageFault(ctp, "blk-w", data, &cutRule);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    int64_t const off = file.offset();
    // An empty write at or past the end is no error; it goes on with n = 0.
    if (off < 0 || (uint64_t(off) >= m_length && !data.empty()))
        return ENOSPC;
    size_t const n = size_t(std::min<uint64_t>(data.size(), m_length - uint64_t(off)));
    size_t land = n;
    bool cut = false;
    {
        // The count and the pwrite share one lock, so writes through different partitions use up
        // the armed bytes in the order in which they land, and none lands after the cut.
        std::lock_guard<std::mutex> g(m_disk->mu);
        if (m_disk->cut)
            return PLAT_RESMGR_NOREPLY; // dropped: power is gone
        if (cutRule >= 0)
            m_disk->cutAfter = cutRule;
        // With 1000 bytes armed and writes of 512, the first leaves 488; the second lands 488
        // bytes and cuts. A write that uses up the count exactly leaves 0, and the next one with
        // data cuts.
        if (m_disk->cutAfter >= 0 && uint64_t(m_disk->cutAfter) < n)
        {
            land = size_t(m_disk->cutAfter);
            m_disk->cutAfter = -1;
            m_disk->cut = cut = true;
        }
        else if (m_disk->cutAfter >= 0)
            m_disk->cutAfter -= int64_t(n);
        if (land > 0 && ::pwrite(m_disk->fd, data.data(), land, off_t(m_start + uint64_t(off))) != ssize_t(land))
            return EIO;
    }
    if (land > 0)
        log("blk-w", hexOff("off", uint64_t(off)) + " " + TransactionLog::bytes("data", data.data(), land));
    // Called after the lock is released. No save function is given because the landed bytes are
    // already in the image file.
    if (cut)
        return powerCut(ctp, "req=blk-w " + hexOff("off", uint64_t(off)) + " " + hexOff("landed", land), {});
    file.offset() = off + int64_t(n);
    // n may be less than the client sent, after a short fault or at the end of the device; the
    // client learns it from this count.
    PLAT_IO_SET_WRITE_NBYTES(ctp, n);
    return 0;
}

// Answers with text, or with the errno missing when there is none. The whole reply buffer is
// zeroed and the last byte kept as terminator: "ABCDEF" into 4 bytes gives "ABC" and a zero. An
// empty buffer is refused first, as n - 1 would wrap.
int BlockDevice::textDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, const std::string& text, int missing)
{
    if (text.empty())
        return missing;
    size_t const n = std::min<size_t>(kTextSize, msg->nbytes);
    if (n == 0)
        return EINVAL;
    Bytes out(n, 0);
    std::memcpy(out.data(), text.data(), std::min(text.size(), n - 1)); // always terminated
    return replyDevctl(ctp, msg, 0, out.data(), out.size());
}

int BlockDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile&)
{
    {
        std::lock_guard<std::mutex> g(m_disk->mu);
        if (m_disk->cut)
            return PLAT_RESMGR_NOREPLY;
    }
    uint32_t const dcmd = uint32_t(msg->dcmd);
    Bytes in;
    if (int err = devctlData(ctp, msg, in))
        return err;
    // Branches off before the "devctl" rules because pass-through requests have their own rules
    // under "cam".
    if (dcmd == kPassThrough)
        return passThrough(ctp, msg, in);
    // The cases below do not read in, so faults that only alter data have no effect here; those
    // that end the request do.
    int const f = storageFault(ctp, "devctl", in);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    switch (dcmd)
    {
    case kDevInfo:
    {
        if (msg->nbytes < kDevInfoSize)
            return EINVAL;
        Bytes out(kDevInfoSize, 0);
        // Little-endian block count of this device, not of the whole disk, then the block size at
        // byte 16. A partition of 0x800000 bytes with 512-byte sectors reports 16384.
        putLe32(out.data(), uint32_t(m_length / m_disk->sector));
        putLe32(out.data() + 16, m_disk->sector);
        return replyDevctl(ctp, msg, 0, out.data(), out.size());
    }
    case kSerial:
        return textDevctl(ctp, msg, m_disk->serial, ENOTTY);
    case kMountedBy:
        return textDevctl(ctp, msg, m_mountedBy, ENODEV);
    case PLAT_DCMD_CAM_EJECT_MEDIA:
    case PLAT_DCMD_CAM_LOAD_MEDIA:
    case PLAT_DCMD_CAM_STOP_UNIT:
    case PLAT_DCMD_CAM_START_UNIT:
    {
        // The copy keeps the target alive if setTarget replaces it meanwhile, and lets control run
        // without the lock, so a slow model does not hold up the disk's other requests.
        std::shared_ptr<ScsiTarget> target;
        {
            std::lock_guard<std::mutex> g(m_disk->mu);
            target = m_disk->target;
        }
        int const err = target ? target->control(dcmd) : ENOTTY;
        log("cam", TransactionLog::hex32("cmd", dcmd) + " err=" + std::to_string(err));
        return err ? err : replyDevctl(ctp, msg, 0, nullptr, 0);
    }
    default:
        return ENOTTY;
    }
}

// Unpacks the client's record. Its sense and data pointers are taken as offsets from the start of
// the message, and each area must lie behind the record and inside the message, since
// passThroughAnswer writes there without checking again.
int BlockDevice::passThroughRequest(const Bytes& message, ScsiRequest& req)
{
    if (message.size() < PLAT_CAM_PT_SIZE)
        return EINVAL;
    const uint8_t* rec = message.data();
    req = ScsiRequest();
    req.flags = getLe32(rec + PLAT_CAM_PT_OFF_FLAGS);
    req.timeoutSec = getLe32(rec + PLAT_CAM_PT_OFF_TIMEOUT);
    uint8_t const senseLen = rec[PLAT_CAM_PT_OFF_SENSE_LEN];
    uint8_t const cdbLen = rec[PLAT_CAM_PT_OFF_CDB_LEN];
    uint32_t const senseAt = getLe32(rec + PLAT_CAM_PT_OFF_SENSE_PTR);
    uint32_t const dataAt = getLe32(rec + PLAT_CAM_PT_OFF_DATA_PTR);
    // A request without data may carry a stale length; it is ignored rather than checked.
    uint32_t const dataLen =
        (req.flags & PLAT_CAM_DIR_MASK) == PLAT_CAM_DIR_NONE ? 0 : getLe32(rec + PLAT_CAM_PT_OFF_DATA_LEN);
    // Every area lies inside the message the client sent; data by physical
    // address is not taken.
    if (cdbLen == 0 || cdbLen > PLAT_CAM_PT_CDB_MAX || (req.flags & PLAT_CAM_DATA_PHYS) ||
        !areaFits(senseAt, senseLen, message.size()) || !areaFits(dataAt, dataLen, message.size()))
        return EINVAL;
    req.cdb.assign(rec + PLAT_CAM_PT_OFF_CDB, rec + PLAT_CAM_PT_OFF_CDB + cdbLen);
    req.senseLength = senseLen;
    if (req.dataOut())
        req.data.assign(message.begin() + dataAt, message.begin() + dataAt + dataLen);
    else
        req.data.assign(dataLen, 0);
    return 0;
}

// Needs a message that passThroughRequest has accepted, as it reads the area offsets from it
// again. A SCSI failure still returns 0: the client finds it in the record's status bytes and the
// sense area.
int BlockDevice::passThroughAnswer(const ScsiRequest& req, Bytes& message)
{
    std::shared_ptr<ScsiTarget> target;
    {
        std::lock_guard<std::mutex> g(m_disk->mu);
        target = m_disk->target;
    }
    if (!target)
        return ENOTTY;
    ScsiResponse const r = target->execute(req);
    uint8_t* out = message.data();
    out[PLAT_CAM_PT_OFF_CAM_STATUS] = r.camStatus;
    out[PLAT_CAM_PT_OFF_SCSI_STATUS] = r.scsiStatus;
    // Sense and data are cut to the client's areas. Both lie behind the record, so copying the
    // sense cannot change the data offset read after it, and a shorter answer leaves the rest of
    // an area as the client sent it.
    size_t const sense = std::min<size_t>(r.sense.size(), req.senseLength);
    if (sense > 0)
        std::memcpy(out + getLe32(out + PLAT_CAM_PT_OFF_SENSE_PTR), r.sense.data(), sense);
    size_t const data = req.dataIn() ? std::min<size_t>(r.data.size(), req.data.size()) : 0;
    if (data > 0)
        std::memcpy(out + getLe32(out + PLAT_CAM_PT_OFF_DATA_PTR), r.data.data(), data);
    log("cam", TransactionLog::hex32("flags", req.flags) + " " + TransactionLog::bytes("cdb", req.cdb) + " " +
                   TransactionLog::hex8("status", r.camStatus) + " " + TransactionLog::hex8("scsi", r.scsiStatus));
    return 0;
}

int BlockDevice::passThrough(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, Bytes& message)
{
    ScsiRequest req;
    if (int err = passThroughRequest(message, req))
        return err;
    // The rules get a copy, so a fault that alters bytes does not change the command the target
    // executes.
    Bytes cdb = req.cdb; // a rule matches the command block
    int const f = storageFault(ctp, "cam", cdb);
    if (f != PLAT_RESMGR_DEFAULT)
        return f;
    if (int err = passThroughAnswer(req, message))
        return err;
    // The whole message goes back, as the status bytes and both areas are part of it.
    return replyDevctl(ctp, msg, 0, message.data(), message.size());
}

} // namespace devsim
