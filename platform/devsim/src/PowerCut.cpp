#include <devsim/PowerCut.hpp>

#include <devsim/Board.hpp>
#include <devsim/Device.hpp>

#include <plat/neutrino.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace devsim
{

int cutPower(Device& device, plat_resmgr_context_t* ctp, const std::string& fields,
             const std::function<bool(std::string& error)>& save)
{
    device.log("cut", fields);
    struct plat_client_info ci;
    // A board served inside its own client (a test) does not kill itself.
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) == 0 && ci.pid > 0 && ci.pid != ::getpid())
        ::kill(ci.pid, SIGKILL);
    std::string error;
    if (save && !save(error))
        std::fprintf(stderr, "%s: cannot write its state at the cut: %s\n", device.path().c_str(), error.c_str());
    if (device.board())
        device.board()->requestStop(3, "cut");
    return PLAT_RESMGR_NOREPLY;
}

} // namespace devsim
