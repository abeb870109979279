// A raw NOR flash partition as the platform's flash driver serves it
// ("/dev/fs0"): reads and writes at byte offsets (a write programs, so it
// only clears bits), lseek and fstat over the partition's size, and the
// driver's devctls (devsim/FlashCommands.hpp): ARRAYINFO, PARTINFO, ERASE,
// UNLOCK, UNLOCKALL. A locked unit fails program and erase with EACCES.
//
// Board file:
//   device flash PATH size=N unit=N | units=COUNTxSIZE[,COUNTxSIZE...]
//                [image=FILE] [locked=0|1] [endurance=N]
// An absolute image path lies under the node's file root. Control:
//   cut DEVICE bytes=N    a power cut once N more bytes were programmed
//   cut DEVICE erase=N    a power cut at the Nth erase from now
// and fault rules of the requests "flash-read", "flash-prog" (cut: at
// byte bytes= of the request, default 0), "flash-erase" (stuck: the unit
// does not erase, EIO; cut) and "devctl". Logged: flash-prog, flash-erase, cut.
// The image is written at a cut and when the device goes away.
#pragma once

#include <devsim/FlashArray.hpp>
#include <devsim/StorageDevice.hpp>

namespace devsim
{

class RawFlashDevice : public StorageDevice
{
public:
    // Opens the array (its image); ConfigError when it cannot.
    RawFlashDevice(const std::string& path, const FlashArray::Config& config);
    ~RawFlashDevice() override;

    FlashArray& array() { return m_array; }

    std::string command(const std::string& verb, const std::vector<std::string>& args) override;
    // "size=0x00800000 unit=0x00010000 erases=N programs=N"
    std::string status() override;

protected:
    void reset() override;
    int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file) override;
    int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file) override;
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file) override;

private:
    int erase(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, const Bytes& in);
    int cut(plat_resmgr_context_t* ctp, const std::string& fields);

    FlashArray m_array;
    bool m_cut = false; // power is gone: nothing more is answered
};

} // namespace devsim
