#include <mediasim/OpticalDriveDevice.hpp>

#include <devsim/TransactionLog.hpp>

#include <plat/cam.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>

namespace mediasim
{

namespace
{
const size_t kAccessSize = 8;

devsim::BlockDevice::Config imageConfig(const std::string& image)
{
    devsim::BlockDevice::Config c;
    c.image = image;
    c.size = 64 * 2048; // the reads of the block device are not the drive's
    c.sector = 2048;
    return c;
}
} // namespace

OpticalDriveDevice::OpticalDriveDevice(const std::string& path, const std::string& image,
                                       std::unique_ptr<DriveProfile> profile)
    : BlockDevice(path, imageConfig(image)), m_drive(std::make_shared<OpticalDrive>(std::move(profile)))
{
    m_drive->attach(this);
    setTarget(m_drive);
}

void OpticalDriveDevice::failDevctls(const std::vector<int>& errors)
{
    m_devctlErrors.insert(m_devctlErrors.end(), errors.begin(), errors.end());
}

void OpticalDriveDevice::holdNext(int opcode)
{
    m_holdOpcode = opcode;
}

std::string OpticalDriveDevice::release()
{
    if (!m_held)
        return "no command is held";
    Held h = std::move(*m_held);
    m_held.reset();
    if (!releaseHeld(h.rcvid))
        return "the held command's client gave up";
    int const err = passThroughAnswer(h.request, h.message);
    if (err)
        plat_msg_error(h.rcvid, err);
    else
        replyDevctlLater(h.rcvid, 0, h.message.data(), h.message.size());
    return "";
}

void OpticalDriveDevice::clearScripts()
{
    m_devctlErrors.clear();
    m_holdOpcode.reset();
    m_drive->clearScripts();
}

std::string OpticalDriveDevice::status()
{
    return BlockDevice::status() + " " + m_drive->status() + (m_held ? " held=1" : " held=0");
}

int OpticalDriveDevice::driveAccess(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg)
{
    devsim::Bytes in;
    if (int err = devctlData(ctp, msg, in))
        return err;
    if (in.size() < kAccessSize)
        return EINVAL;
    uint32_t const op = devsim::getLe32(in.data());
    uint32_t value = devsim::getLe32(in.data() + 4);
    if (op == PLAT_DRIVE_ACCESS_GET)
        value = m_drive->access();
    else if (op == PLAT_DRIVE_ACCESS_SET)
        m_drive->setAccess(value);
    else
        return EINVAL;
    log("access", "op=" + std::to_string(op) + " value=" + std::to_string(value));
    uint8_t out[kAccessSize];
    devsim::putLe32(out, op);
    devsim::putLe32(out + 4, value);
    return replyDevctl(ctp, msg, 0, out, sizeof out);
}

int OpticalDriveDevice::devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file)
{
    uint32_t const dcmd = uint32_t(msg->dcmd);
    if (dcmd == uint32_t(PLAT_DCMD_DRIVE_ACCESS))
        return driveAccess(ctp, msg);
    if (dcmd != uint32_t(PLAT_DCMD_CAM_PASS_THRU))
        return BlockDevice::devctl(ctp, msg, file);
    if (!m_devctlErrors.empty())
    {
        int const err = m_devctlErrors.front();
        m_devctlErrors.pop_front();
        log("devctl-error", "err=" + std::to_string(err));
        return err;
    }
    if (m_holdOpcode && !m_held)
    {
        devsim::Bytes message;
        if (int err = devctlData(ctp, msg, message))
            return err;
        devsim::ScsiRequest request;
        if (int err = passThroughRequest(message, request))
            return err;
        if (*m_holdOpcode < 0 || *m_holdOpcode == request.cdb[0])
        {
            m_holdOpcode.reset();
            m_held = Held{ctp->rcvid, std::move(request), std::move(message)};
            log("held", devsim::TransactionLog::bytes("cdb", m_held->request.cdb));
            return holdForLater(ctp);
        }
    }
    return BlockDevice::devctl(ctp, msg, file);
}

} // namespace mediasim
