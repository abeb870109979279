// A power cut in the middle of a request of a storage device (flash, block):
// the client of the cutting request is killed (SIGKILL, its pid from the
// client information) and gets no answer, the device's state is written,
// and the board is asked to stop (its host prints "cut" and exits 3). The
// device answers nothing more after it: power is gone.
#pragma once

#include <plat/resmgr.h>

#include <functional>
#include <string>

namespace devsim
{

class Device;

// Logs `cut <path> <fields>`, kills the client of ctp, calls save (a failure
// goes to stderr) and asks the board to stop. Returns PLAT_RESMGR_NOREPLY.
int cutPower(Device& device, plat_resmgr_context_t* ctp, const std::string& fields,
             const std::function<bool(std::string& error)>& save);

} // namespace devsim
