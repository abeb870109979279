/*
 * Simulates an ATA hard disk behind a SCSI pass-through, together with the block device that
 * clients open. loadDiskDescription() reads the drive's identity and SMART values from a text
 * file, and HardDisk answers from them. A request goes through HardDisk::execute() to the
 * translator m_sat, which calls back into ata() and from there smart(). HardDiskDevice shares the
 * same HardDisk, so a power mode or APM level set by devctl shows in later ATA answers. Self-test
 * time moves when advance() is called, not by a clock in this code.
 */
#include <mediasim/HardDisk.hpp>

#include <devsim/Bytes.hpp>
#include <devsim/TransactionLog.hpp>

#include <plat/cam.h>
#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mediasim
{

namespace
{
// The error bit of the ATA status register and the abort bit of the error register; a refused
// command sets both.
const uint8_t kErr = 0x01;
const uint8_t kAbrt = 0x04;
// The SMART signature in the LBA mid and high registers. Commands must carry it, and a healthy
// drive returns it unchanged.
const uint8_t kSmartMid = 0x4F;
const uint8_t kSmartHigh = 0xC2;

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// ATA strings: space padded, the two bytes of each word exchanged.
void putAtaString(std::vector<uint8_t>& d, size_t at, size_t len, const std::string& s)
{
    // i ^ 1 swaps neighbours: "AB" is stored as B, A. The length must be even, or the last
    // character would land one byte past the field.
    for (size_t i = 0; i < len; ++i)
    {
        char const c = i < s.size() ? s[i] : ' ';
        d[at + (i ^ 1)] = uint8_t(c);
    }
}

// Makes the 512 bytes add up to zero modulo 256: a sum of 0xA5 gives 0x5B in byte 511. It has to
// run after the last change to the sector.
void checksum(std::vector<uint8_t>& d)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i)
        sum = uint8_t(sum + d[i]);
    d[511] = uint8_t(-sum);
}

long number(const std::string& t, long min, long max, const std::string& line)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so a value left from an earlier call
    // would make a good number fail.
    errno = 0;
    long long const v = std::strtoll(t.c_str(), &end, 0);
    if (t.empty() || *end || errno || v < min || v > max)
        throw std::invalid_argument("bad number '" + t + "' in: " + line);
    return long(v);
}

// Takes what is left of the line after the key, without the leading blanks. Blanks inside the
// value stay, so a model name may have several words.
std::string rest(std::istringstream& in)
{
    std::string s;
    std::getline(in, s);
    size_t const b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b);
}
} // namespace

// A repeated single-value key overwrites the earlier one, as does a second threshold for the same
// id; attributes and partitions add up in file order. Bad input throws std::invalid_argument, with
// the line quoted where one is at fault.
DiskDescription loadDiskDescription(const std::string& file)
{
    std::ifstream f(file);
    if (!f)
        throw std::invalid_argument("cannot read '" + file + "'");
    DiskDescription d;
    std::string line;
    while (std::getline(f, line))
    {
        // A '#' is a comment mark in the first column alone; further on it belongs to the value.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key.empty())
            continue;
        if (key == "model" || key == "serial" || key == "firmware")
        {
            std::string const v = rest(in);
            // The widths of the three string fields in the IDENTIFY sector, which identify()
            // fills.
            size_t const max = key == "model" ? 40 : key == "serial" ? 20 : 8;
            if (v.size() > max)
                throw std::invalid_argument(key + " longer than " + std::to_string(max) + " in: " + line);
            (key == "model" ? d.model : key == "serial" ? d.serial : d.firmware) = v;
            continue;
        }
        std::vector<std::string> w;
        for (std::string t; in >> t;)
            w.push_back(t);
        // The word count is part of each test, so a known key with too few or too many values ends
        // in the "bad line" error. 0x0FFFFFFF is the largest number that 28-bit addressing can
        // hold.
        if (key == "capacity" && w.size() == 1)
            d.capacity = uint32_t(number(w[0], 1, 0x0FFFFFFF, line));
        else if (key == "attribute" && w.size() == 5)
            d.attributes.push_back(
                SmartAttribute{uint8_t(number(w[0], 1, 255, line)), uint16_t(number(w[1], 0, 0xFFFF, line)),
                               uint8_t(number(w[2], 0, 255, line)), uint8_t(number(w[3], 0, 255, line)),
                               uint64_t(number(w[4], 0, 0xFFFFFFFFFFFFL, line))});
        else if (key == "threshold" && w.size() == 2)
            d.thresholds[uint8_t(number(w[0], 1, 255, line))] = uint8_t(number(w[1], 0, 255, line));
        else if (key == "offline-capability" && w.size() == 1)
            d.offlineCapability = uint8_t(number(w[0], 0, 255, line));
        else if (key == "smart-capability" && w.size() == 1)
            d.smartCapability = uint16_t(number(w[0], 0, 0xFFFF, line));
        else if (key == "polling" && w.size() == 3)
        {
            d.offlineSeconds = uint16_t(number(w[0], 0, 0xFFFF, line));
            d.shortPollMinutes = uint8_t(number(w[1], 0, 255, line));
            d.extendedPollMinutes = uint8_t(number(w[2], 0, 255, line));
        }
        else if (key == "spin-up" && w.size() == 1)
            d.spinUpMs = unsigned(number(w[0], 0, 600000, line));
        else if (key == "partition" && (w.size() == 1 || w.size() == 2) && w[0].size() > 1 && w[0][0] == 't')
        {
            // Called for its check alone: "t179" passes and "t300" or "tx" throws. The partition
            // keeps the whole name, with 2048 as its second value when the line gives none.
            number(w[0].substr(1), 0, 255, line);
            d.partitions.push_back(
                DiskDescription::Partition{w[0], w.size() == 2 ? uint32_t(number(w[1], 1, 0x0FFFFFFF, line)) : 2048});
        }
        else
            throw std::invalid_argument("bad line: " + line);
    }
    // smartData() writes 12 bytes per attribute from byte 2, so 30 of them end at byte 361, just
    // before the status bytes at 362. One more would be overwritten by those.
    if (d.attributes.size() > 30)
        throw std::invalid_argument("more than 30 attributes");
    return d;
}

// The callback given to m_sat holds this, so the object must stay at the address where it was
// constructed.
HardDisk::HardDisk(DiskDescription desc)
    : m_desc(std::move(desc)), m_sat([this](const devsim::AtaCommand& c, std::vector<uint8_t>& d) { return ata(c, d); })
{
}

devsim::ScsiResponse HardDisk::execute(const devsim::ScsiRequest& request)
{
    // Forced answers are used up one per request, oldest first, and the simulated drive does not
    // see the request at all.
    if (!m_forced.empty())
    {
        Forced const f = m_forced.front();
        m_forced.pop_front();
        devsim::ScsiResponse r;
        // A nonzero CAM status is returned bare, without SCSI status or sense.
        if (f.cam)
        {
            r.camStatus = f.cam;
            return r;
        }
        std::vector<uint8_t> s(18, 0);
        s[0] = 0x70;
        s[2] = uint8_t(f.sense >> 16);
        s[7] = 10;
        s[12] = uint8_t(f.sense >> 8);
        s[13] = uint8_t(f.sense);
        // Cut to the room the client gave. When that is zero, the flag for valid sense is left out
        // below, so that it does not announce data that is not there.
        s.resize(std::min(s.size(), request.senseLength));
        r.camStatus = devsim::kCamReqCmpErr | (s.empty() ? 0 : devsim::kCamAutosnsValid);
        r.scsiStatus = devsim::kScsiCheckCondition;
        r.sense = std::move(s);
        return r;
    }
    devsim::ScsiResponse r = m_sat.execute(request);
    // Registers returned because the command asked for them (CK_COND): it
    // completed, the drive's error bit included. An error without CK_COND
    // stays a CAM error.
    bool const ckCond = request.cdb.size() > 2 && (request.cdb[2] & 0x20) != 0;
    // 0x72 marks descriptor-format sense and 0x09 the ATA status return descriptor. With 8 bytes
    // of header and 14 of descriptor, 22 is the shortest sense that holds it whole.
    if (ckCond && r.sense.size() >= 22 && r.sense[0] == 0x72 && r.sense[8] == 0x09)
        r.camStatus = PLAT_CAM_REQ_CMP | PLAT_CAM_AUTOSNS_VALID;
    // SIZE_MAX means that no short transfer is armed. It applies once, to the next request that
    // reads data; requests in between that do not read leave it armed.
    if (m_short != SIZE_MAX && request.dataIn())
    {
        r.data.resize(std::min(r.data.size(), m_short));
        m_short = SIZE_MAX;
    }
    return r;
}

// An idle drive stays idle.
void HardDisk::wake()
{
    if (m_power == Standby || m_power == Sleep)
        m_power = Active;
}

// The worst value can fall but not rise, as it records the lowest seen. A negative raw leaves the
// old one in place; others are cut to the 48 bits that smartData() sends. Returns false when the
// drive has no such attribute.
bool HardDisk::setAttribute(uint8_t id, int value, long long raw)
{
    for (SmartAttribute& a : m_desc.attributes)
        if (a.id == id)
        {
            a.value = uint8_t(value);
            a.worst = std::min(a.worst, a.value);
            if (raw >= 0)
                a.raw = uint64_t(raw) & 0xFFFFFFFFFFFFull;
            return true;
        }
    return false;
}

void HardDisk::advance(unsigned ms)
{
    if (m_selfTestLeftMs == 0)
        return;
    // The min stops the unsigned counter at zero; a step longer than the time left would otherwise
    // wrap it round.
    m_selfTestLeftMs -= std::min(ms, m_selfTestLeftMs);
    if (m_selfTestLeftMs == 0)
    {
        // The high four bits are the result and the low four the tenths left, now zero: a result
        // of 7 gives 0x70. The chosen result serves one test, and the next one passes again unless
        // it is set anew.
        m_selfTestStatus = uint8_t(m_nextResult << 4);
        m_nextResult = 0;
        m_selfTestLog.emplace_back(m_selfTestNumber, m_selfTestStatus);
        return;
    }
    // Rounds the remaining tenths up: 60000 of 120000 ms gives 5 and a status of 0xF5, and the
    // last millisecond still shows 1. A full 10 is held to 9 to fit the digit. The longest test,
    // 255 minutes, is 15,300,000 ms, so ten times that still fits 32 bits.
    unsigned const tenths = (m_selfTestLeftMs * 10 + m_selfTestTotalMs - 1) / m_selfTestTotalMs;
    m_selfTestStatus = uint8_t(0xF0 | std::min(tenths, 9u));
}

std::string HardDisk::status() const
{
    // Indexed by m_power, so the names must keep the order of its enumerators.
    static const char* const names[] = {"active", "idle", "standby", "sleep"};
    return std::string("power=") + names[m_power] + " apm=" + std::to_string(m_apm) +
           " temp=" + std::to_string(m_temperature) + " selftest=" + std::to_string(m_selfTestStatus);
}

// Offsets are in bytes, twice the ATA word number: the serial at 20 is word 10 and the model at 54
// is word 27. The buffer must hold 512 bytes, which ata() checks before the call.
void HardDisk::identify(std::vector<uint8_t>& d) const
{
    std::fill(d.begin(), d.end(), 0);
    putLe16(d.data() + 0, 0x0040); // fixed drive
    putAtaString(d, 20, 20, m_desc.serial);
    putAtaString(d, 46, 8, m_desc.firmware);
    putAtaString(d, 54, 40, m_desc.model);
    putLe16(d.data() + 98, 0x0200); // LBA
    // Words 60 and 61, low word first: 0x0FFFFFFF is stored as 0xFFFF, then 0x0FFF.
    putLe16(d.data() + 120, uint16_t(m_desc.capacity));
    putLe16(d.data() + 122, uint16_t(m_desc.capacity >> 16));
    putLe16(d.data() + 164, 0x0001); // SMART supported
    putLe16(d.data() + 166, 0x4008); // APM supported
    putLe16(d.data() + 170, m_smartEnabled ? 0x0001 : 0x0000);
    putLe16(d.data() + 172, m_apm == 0xFF ? 0x0000 : 0x0008); // APM enabled
    d[182] = m_apm;
    // The mark that tells a reader that byte 511 is a checksum. It counts in the sum, so it must
    // be set first.
    d[510] = 0xA5;
    checksum(d);
}

// The table starts at byte 2, with the second entry at 14. In an entry the raw value is six bytes,
// low byte first, and the twelfth byte stays zero. The buffer must hold 512 bytes.
void HardDisk::smartData(std::vector<uint8_t>& d) const
{
    std::fill(d.begin(), d.end(), 0);
    putLe16(d.data(), 0x0010);
    for (size_t i = 0; i < m_desc.attributes.size(); ++i)
    {
        const SmartAttribute& a = m_desc.attributes[i];
        uint8_t* e = d.data() + 2 + 12 * i;
        e[0] = a.id;
        putLe16(e + 1, a.flags);
        e[3] = a.value;
        e[4] = a.worst;
        for (int b = 0; b < 6; ++b)
            e[5 + b] = uint8_t(a.raw >> (8 * b));
    }
    d[362] = m_offlineStatus;
    d[363] = m_selfTestStatus;
    putLe16(d.data() + 364, m_desc.offlineSeconds);
    d[367] = m_desc.offlineCapability;
    putLe16(d.data() + 368, m_desc.smartCapability);
    d[370] = 0x01;
    d[372] = m_desc.shortPollMinutes;
    d[373] = m_desc.extendedPollMinutes;
    checksum(d);
}

// Lists the ids in the same order as smartData(), so that entry i of both sectors is the same
// attribute. An attribute without a threshold gets 0, which smartFailing() does not count as a
// failure.
void HardDisk::smartThresholds(std::vector<uint8_t>& d) const
{
    std::fill(d.begin(), d.end(), 0);
    putLe16(d.data(), 0x0010);
    for (size_t i = 0; i < m_desc.attributes.size(); ++i)
    {
        uint8_t const id = m_desc.attributes[i].id;
        auto const t = m_desc.thresholds.find(id);
        d[2 + 12 * i] = id;
        d[3 + 12 * i] = t == m_desc.thresholds.end() ? 0 : t->second;
    }
    checksum(d);
}

// A log address that is not known gives a sector of zeros, whose checksum is zero too, rather than
// an error.
void HardDisk::smartLog(uint8_t address, std::vector<uint8_t>& d) const
{
    std::fill(d.begin(), d.end(), 0);
    if (address == 0x06) // self-test log: revision, 21 descriptors of 24 bytes, index
    {
        putLe16(d.data(), 0x0001);
        // Keeps the newest 21 results, oldest of them first: with 25 logged, the first descriptor
        // is entry 4 and the last is entry 24. Byte 508 is the number of the newest descriptor, or
        // 0 for an empty log.
        size_t const n = std::min<size_t>(m_selfTestLog.size(), 21);
        for (size_t i = 0; i < n; ++i)
        {
            const auto& e = m_selfTestLog[m_selfTestLog.size() - n + i];
            d[2 + 24 * i] = e.first;
            d[3 + 24 * i] = e.second;
        }
        d[508] = uint8_t(n);
    }
    else if (address == 0x01) // summary error log: no errors
        d[0] = 0x01;
    checksum(d);
}

bool HardDisk::smartFailing() const
{
    for (const SmartAttribute& a : m_desc.attributes)
    {
        auto const t = m_desc.thresholds.find(a.id);
        // Reaching the threshold is already a failure: value 36 with threshold 36 fails, 37 does
        // not.
        if (t != m_desc.thresholds.end() && t->second != 0 && a.value <= t->second)
            return true;
    }
    return false;
}

devsim::AtaResult HardDisk::smart(const devsim::AtaCommand& cmd, std::vector<uint8_t>& data)
{
    devsim::AtaResult r;
    // While SMART is off, enabling it (0xD8) is the one subcommand that gets through; the others
    // are aborted, as is a command without the signature.
    if (cmd.lbaMid != kSmartMid || cmd.lbaHigh != kSmartHigh || (!m_smartEnabled && cmd.features != 0xD8))
    {
        r.status |= kErr;
        r.error = kAbrt;
        return r;
    }
    // With a smaller buffer the read subcommands leave the data alone and still report success.
    bool const in = data.size() >= 512;
    switch (cmd.features)
    {
    case 0xD0:
        if (in)
            smartData(data);
        break;
    case 0xD1:
        if (in)
            smartThresholds(data);
        break;
    case 0xD5:
        if (in)
            smartLog(uint8_t(cmd.lbaLow), data);
        break;
    case 0xD4:
        switch (cmd.lbaLow)
        {
        case 0: // off-line collection: done at once
            m_offlineStatus = 0x82;
            break;
        case 1:
        case 2:
            // A test started while another is running replaces it, and the first leaves no entry
            // in the log.
            m_selfTestNumber = uint8_t(cmd.lbaLow);
            m_selfTestTotalMs = 60000u * (cmd.lbaLow == 1 ? m_desc.shortPollMinutes : m_desc.extendedPollMinutes);
            // A description with zero minutes would otherwise set the time left to 0, which
            // advance() takes for no test running, and the status would stay at "in progress".
            m_selfTestTotalMs = std::max(m_selfTestTotalMs, 1u);
            m_selfTestLeftMs = m_selfTestTotalMs;
            // High digit F for in progress, low digit 9 for about nine tenths left, the same form
            // that advance() writes.
            m_selfTestStatus = 0xF9;
            break;
        case 127:
            // Aborting with no test running is accepted and changes nothing. A running one is
            // logged as 0x10, aborted by the host, and a result set for the next test stays
            // waiting.
            if (m_selfTestLeftMs)
            {
                m_selfTestLeftMs = 0;
                m_selfTestStatus = 0x10;
                m_selfTestLog.emplace_back(m_selfTestNumber, m_selfTestStatus);
            }
            break;
        default:
            r.status |= kErr;
            r.error = kAbrt;
        }
        break;
    case 0xD8:
        m_smartEnabled = true;
        break;
    case 0xD9:
        m_smartEnabled = false;
        break;
    case 0xDA:
        // A failing drive returns the signature with changed bytes, 0xF4 and 0x2C; the command
        // itself succeeds either way.
        r.lbaMid = smartFailing() ? 0xF4 : kSmartMid;
        r.lbaHigh = smartFailing() ? 0x2C : kSmartHigh;
        break;
    default:
        r.status |= kErr;
        r.error = kAbrt;
    }
    return r;
}

// The callback of m_sat. Register values go back in the result, and sector data in the buffer.
// Commands not listed are aborted, as a drive does with what it does not support.
devsim::AtaResult HardDisk::ata(const devsim::AtaCommand& cmd, std::vector<uint8_t>& data)
{
    devsim::AtaResult r;
    switch (cmd.command)
    {
    case 0xEC:
        if (data.size() >= 512)
            identify(data);
        break;
    case 0xEA: // flush cache
        break;
    case 0x90:
        // For the diagnostic command the error register holds a result code, where 1 means passed,
        // so the error bit in the status is not set.
        r.error = 0x01; // no error detected
        break;
    case 0xB0:
        return smart(cmd, data);
    case 0xE5:
        // Asking for the power mode does not wake the drive. Forced registers come first, then the
        // unresponsive drive, then the real mode.
        if (m_powerRegisters.set)
        {
            r.count = m_powerRegisters.count;
            r.lbaLow = m_powerRegisters.lbaLow;
            r.status = m_powerRegisters.status;
            break;
        }
        if (m_unresponsive)
        {
            r.status |= kErr;
            r.error = kAbrt;
            break;
        }
        switch (m_power)
        {
        case Active:
            r.count = 0xFF;
            // Active and idle share the count 0xFF. They differ in LBA low, and there just for a
            // client that sent 0x11 in that register; others get 0 for both.
            r.lbaLow = cmd.lbaLow == 0x11 ? 0xFF : 0;
            break;
        case Idle:
            r.count = 0xFF;
            r.lbaLow = cmd.lbaLow == 0x11 ? 0x80 : 0;
            break;
        default:
            // Standby and sleep look the same to the client.
            r.count = 0x00;
            r.lbaLow = 0x00;
        }
        break;
    case 0xFC: // the vendor's temperature read: count is the signed degrees
        // -5 degrees becomes 0xFB. Values outside a signed byte are held at its ends, as a plain
        // cast would turn 130 into -126.
        r.count = uint8_t(int8_t(std::max(-128, std::min(127, m_temperature))));
        break;
    default:
        r.status |= kErr;
        r.error = kAbrt;
    }
    return r;
}

HardDiskDevice::HardDiskDevice(const std::string& path, const Config& config, std::shared_ptr<HardDisk> disk)
    : BlockDevice(path, config), m_disk(std::move(disk))
{
    // Must use the member, as disk was moved from and is null by now.
    setTarget(m_disk);
}

std::string HardDiskDevice::status()
{
    return BlockDevice::status() + " " + m_disk->status();
}

// Answers the pass-through that devctl() put aside. Returns an empty string once a reply or an
// error has gone to the client, else the reason why none did.
std::string HardDiskDevice::release()
{
    if (!m_held)
        return "no command is held";
    // Taken out of the member first, so that the slot is free for another command whichever way
    // this one ends.
    std::unique_ptr<Held> h = std::move(m_held);
    if (!releaseHeld(h->rcvid))
        return "the held command's client gave up";
    // The answer is worked out now rather than when the command was put aside, and is written into
    // the message that goes back to the client.
    int const err = passThroughAnswer(h->request, h->message);
    if (err)
        plat_msg_error(h->rcvid, err);
    else
        replyDevctlLater(h->rcvid, 0, h->message.data(), h->message.size());
    return "";
}

int HardDiskDevice::open(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    int const r = BlockDevice::open(ctp, msg);
    // Opens that are passed on to the default handling or answered later count as well; those that
    // end in an error do not.
    if (r == PLAT_RESMGR_DEFAULT || r == 0 || r == PLAT_RESMGR_NOREPLY)
        log("open", "count=" + std::to_string(++m_opens));
    return r;
}

int HardDiskDevice::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file)
{
    // A read of the block device spins the disk up, so the mode is Active before the base class
    // handles it. Commands through devctl() do not call wake(), so a client can query a sleeping
    // drive without changing its mode.
    m_disk->wake();
    return BlockDevice::read(ctp, msg, file);
}

int HardDiskDevice::write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, devsim::OpenFile& file)
{
    m_disk->wake();
    return BlockDevice::write(ctp, msg, file);
}

// The record starts with two little-endian 32-bit numbers, the selector and its value. A request
// that is too short is refused before either is read.
int HardDiskDevice::eide(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg)
{
    devsim::Bytes in;
    if (int err = devctlData(ctp, msg, in))
        return err;
    if (in.size() < PLAT_EIDE_DEVCTL_SIZE)
        return EINVAL;
    uint32_t const selector = devsim::getLe32(in.data());
    uint32_t const value = devsim::getLe32(in.data() + 4);
    log("eide", "selector=" + std::to_string(selector) + " value=" + std::to_string(value));
    int faulted = 0;
    // Placed after the log and before the changes: a faulted request is on record, but the drive
    // keeps its power mode and APM level.
    if (faultEnds(ctp, fault("eide", in.data(), in.size()), &faulted))
        return faulted;
    if (selector == PLAT_EIDE_SET_APM_LEVEL)
    {
        // 1-254 are levels; 255 turns APM off, 0 is passed on as the drive gets it.
        if (value > 0xFF)
            return EINVAL;
        // The level shows in the next IDENTIFY, in byte 182 and in the APM enabled bit, which is
        // clear for 255.
        m_disk->setApmLevel(uint8_t(value));
    }
    else if (selector == PLAT_EIDE_SET_POWER_MODE)
    {
        // Mode 4 is not accepted; sleep is 5.
        switch (value)
        {
        case 1:
            m_disk->setPower(HardDisk::Active);
            break;
        case 2:
            m_disk->setPower(HardDisk::Idle);
            break;
        case 3:
            m_disk->setPower(HardDisk::Standby);
            break;
        case 5:
            m_disk->setPower(HardDisk::Sleep);
            break;
        default:
            return EINVAL;
        }
    }
    else
        return EINVAL;
    // The client gets its own record back unchanged.
    return replyDevctl(ctp, msg, 0, in.data(), PLAT_EIDE_DEVCTL_SIZE);
}

// Handles the drive-access call itself, logs pass-through records and may put one aside; the rest
// goes to BlockDevice.
int HardDiskDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    // Both sides are compared as unsigned 32-bit values, so a command code with its top bit set
    // matches whatever the sign of the field's type.
    uint32_t const dcmd = uint32_t(msg->dcmd);
    if (dcmd == uint32_t(PLAT_DCMD_DRIVE_ACCESS))
        return eide(ctp, msg);
    if (dcmd == uint32_t(PLAT_DCMD_CAM_PASS_THRU))
    {
        devsim::Bytes m;
        if (int err = devctlData(ctp, msg, m))
            return err;
        // A shorter record is not logged, since the fields read here would lie beyond its end, but
        // it is still handed on.
        if (m.size() >= PLAT_CAM_PT_SIZE)
        {
            // The record as it came, for the tests that check what the client sent.
            const uint8_t* r = m.data();
            log("pt", devsim::TransactionLog::hex32("flags", devsim::getLe32(r + PLAT_CAM_PT_OFF_FLAGS)) +
                          " timeout=" + std::to_string(devsim::getLe32(r + PLAT_CAM_PT_OFF_TIMEOUT)) +
                          " sense-len=" + std::to_string(r[PLAT_CAM_PT_OFF_SENSE_LEN]) +
                          " cdb-len=" + std::to_string(r[PLAT_CAM_PT_OFF_CDB_LEN]) +
                          " sense-at=" + std::to_string(devsim::getLe32(r + PLAT_CAM_PT_OFF_SENSE_PTR)) +
                          " data-at=" + std::to_string(devsim::getLe32(r + PLAT_CAM_PT_OFF_DATA_PTR)) +
                          " data-len=" + std::to_string(devsim::getLe32(r + PLAT_CAM_PT_OFF_DATA_LEN)) + " " +
                          devsim::TransactionLog::bytes("cdb", r + PLAT_CAM_PT_OFF_CDB, PLAT_CAM_PT_CDB_MAX));
            log("pt-record", devsim::TransactionLog::bytes("record", r, PLAT_CAM_PT_SIZE));
        }
        // One command can be held at a time. While one is, the next pass-through is carried out as
        // usual and the wish to hold stays armed.
        if (m_holdNext && !m_held)
        {
            std::unique_ptr<Held> h(new Held);
            if (int err = passThroughRequest(m, h->request))
                return err;
            // Cleared after the request was read successfully, so a malformed one does not use up
            // the hold.
            m_holdNext = false;
            // The receive id must be kept, because release() needs it to reach the client after
            // this call has returned.
            h->rcvid = ctp->rcvid;
            h->message = std::move(m);
            log("held", devsim::TransactionLog::bytes("cdb", h->request.cdb));
            m_held = std::move(h);
            // No answer is sent here; the client waits until release() is called or it gives up.
            return holdForLater(ctp);
        }
    }
    return BlockDevice::devctl(ctp, msg, file);
}

} // namespace mediasim
