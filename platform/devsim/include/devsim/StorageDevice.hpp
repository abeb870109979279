// The common part of the storage devices (flash, block): fault rules on a
// request's bytes, and the end of a request that a power cut interrupts.
//
// At a power cut the client of the cutting request is killed (SIGKILL, its
// pid from the client information) and gets no answer, the device's state
// is written, and the board is asked to stop (its host prints "cut" and
// exits 3). The device answers nothing more after it: power is gone.
#pragma once

#include <devsim/Device.hpp>

#include <functional>
#include <string>

namespace devsim
{

class StorageDevice : public Device
{
public:
    using Device::Device;

protected:
    // Checks the fault rules for request and applies the one that fires:
    // timeout, busy and an address NAK end it as Device::faultEnds says,
    // short (and a data NAK) keeps k bytes of data, corrupt flips byte k,
    // cut sets *cutAt to the rule's bytes= (default 0) where the request
    // takes a cut, and the other kinds (stuck among them) answer EIO.
    // PLAT_RESMGR_DEFAULT: the request goes on; anything else is the
    // handler's answer.
    int storageFault(plat_resmgr_context_t* ctp, const std::string& request, Bytes& data, int64_t* cutAt = nullptr);

    // Logs `cut <path> <fields>`, kills the client of ctp, calls save (a
    // failure goes to stderr) and asks the board to stop. Returns
    // PLAT_RESMGR_NOREPLY.
    int powerCut(plat_resmgr_context_t* ctp, const std::string& fields,
                 const std::function<bool(std::string& error)>& save);
};

} // namespace devsim
