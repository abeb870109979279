// A driver model answering devctl codes (devsim::DevctlDevice) that a host
// can also make fail with a chosen errno, once or until cleared, and whose
// path it can withdraw and serve again: the control commands
//   fail DEVICE ERRNO [once]    ERRNO a number or a name (EIO, EBUSY, ...)
//   fail DEVICE off
//   gone DEVICE                 the path is no longer served
//   back DEVICE                 served again
// that addModelCommands gives a board. A failed devctl is logged as
// "fail <path> cmd=XXXXXXXX errno=N".
#pragma once

#include <devsim/Board.hpp>
#include <devsim/DevctlDevice.hpp>

#include <functional>
#include <string>

namespace mediasim
{

class DevctlModel : public devsim::DevctlDevice
{
public:
    explicit DevctlModel(std::string path);

    // err 0 clears a failure.
    void fail(int err, bool once);

    std::string command(const std::string& verb, const std::vector<std::string>& args) override;
    std::string status() override;

protected:
    int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, devsim::OpenFile& file) override;

    // A little-endian int32 as the hex of a devctl template.
    static std::string int32Hex(int value);
    // A decimal int32 (sign allowed); false for anything else.
    static bool parseInt32(const std::string& text, int& out);

private:
    int m_failErrno = 0;
    bool m_failOnce = false;
};

// An errno by number or name (EIO, EBUSY, ENXIO, ...): 0 when unknown.
int errnoByName(const std::string& text);

// Registers fail, gone and back on board (for its DevctlModel devices).
void addModelCommands(devsim::Board& board);

// Registers gone and back on board: withdraw and restore a device, the one
// given (no argument) or, with only null, the one named. changed(gone), when
// given, runs after each (a driver that goes also ends its open files).
void addWithdrawCommands(devsim::Board& board, devsim::Device* only,
                         std::function<void(bool gone)> changed = std::function<void(bool)>());

} // namespace mediasim
