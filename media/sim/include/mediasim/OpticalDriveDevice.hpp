// The optical drive's device "/dev/cam0/000": a block device whose target is
// the drive model, with the driver's drive-access devctl, devctl errors a
// test injects and pass-through commands held until the test releases them.
//
// Drive access (0xC00813D1, 8 bytes in and out): {u32 1 get | 2 set, u32
// value}; the answer carries the value. Logged: access op=N value=N.
#pragma once

#include <mediasim/OpticalDrive.hpp>

#include <devsim/BlockDevice.hpp>

#include <deque>
#include <memory>
#include <optional>

namespace mediasim
{

class OpticalDriveDevice : public devsim::BlockDevice
{
public:
    // image: the block device's backing file (created).
    OpticalDriveDevice(const std::string& path, const std::string& image, std::unique_ptr<DriveProfile> profile);

    OpticalDrive& drive() { return *m_drive; }

    // ---- the test's side (callers hold mutex()) ----
    // The next pass-through devctls fail with these errnos.
    void failDevctls(const std::vector<int>& errors);
    // The next pass-through (of opcode, -1: any) is held until release().
    void holdNext(int opcode);
    // Answers the held command now: "" or why not.
    std::string release();
    void clearScripts();
    std::string status() override;

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

private:
    struct Held
    {
        int rcvid = -1;
        devsim::ScsiRequest request;
        devsim::Bytes message;
    };
    int driveAccess(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg);

    std::shared_ptr<OpticalDrive> m_drive;
    std::deque<int> m_devctlErrors;
    std::optional<int> m_holdOpcode;
    std::optional<Held> m_held;
};

} // namespace mediasim
