/*
 * Carries out injected faults for storage requests. storageFault turns the matching rule into a
 * result, a changed data buffer or a cut position, and powerCut then ends the scene by killing the
 * client, saving state and asking the board to stop.
 */
#include <devsim/StorageDevice.hpp>

#include <devsim/Board.hpp>

#include <plat/neutrino.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace devsim
{

int StorageDevice::storageFault(plat_resmgr_context_t* ctp, const std::string& request, Bytes& data, int64_t* cutAt)
{
    std::optional<FaultRule> const rule = fault(request, data.data(), data.size());
    int result = PLAT_RESMGR_DEFAULT;
    if (!rule || faultEnds(ctp, rule, &result))
        return result;
    switch (rule->kind)
    {
    case FaultKind::Short:
    case FaultKind::Nak: // at byte k: what came before it
        data.resize(faultLength(rule, data.size()));
        return PLAT_RESMGR_DEFAULT;
    case FaultKind::Corrupt:
        faultCorrupt(rule, data);
        return PLAT_RESMGR_DEFAULT;
    case FaultKind::Cut:
        // A request that cannot be cut passes no cutAt and fails with EIO instead.
        if (!cutAt)
            return EIO;
        *cutAt = std::max(0L, rule->param("bytes", 0));
        return PLAT_RESMGR_DEFAULT;
    default:
        return EIO;
    }
}

int StorageDevice::powerCut(plat_resmgr_context_t* ctp, const std::string& fields,
                            const std::function<bool(std::string& error)>& save)
{
    log("cut", fields);
    struct plat_client_info ci;
    // A board served inside its own client (a test) does not kill itself.
    if (plat_connect_client_info(ctp->info.scoid, &ci, 0) == 0 && ci.pid > 0 && ci.pid != ::getpid())
        ::kill(ci.pid, SIGKILL);
    std::string error;
    // A failed save is only reported; the stop request below still goes out.
    if (save && !save(error))
        std::fprintf(stderr, "%s: cannot write its state at the cut: %s\n", path().c_str(), error.c_str());
    if (board())
        board()->requestStop(3, "cut");
    // The client gets no reply, just as if the power had gone in the middle of its request.
    return PLAT_RESMGR_NOREPLY;
}

} // namespace devsim
