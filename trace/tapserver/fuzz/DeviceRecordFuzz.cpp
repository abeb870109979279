// Fuzz target of the trace device's record parser: the bytes one traced
// program writes to its device, cut into records and handed to the server
// core as the device does (the PC tool's side is not connected).
#include <tapserver/ZyTraceCommandSend.hpp>
#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceInterface.hpp>
#include <tapserver/ZyTraceServer.hpp>

#include <cstdint>

namespace
{
void dropCommand(int, const CZyTraceCommand&) {}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ts_set_command_sink(dropCommand);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CZyTraceConfig config;
    config.setDoWaitForTraceClient(false);
    config.setDataTimeout(0);
    CZyTraceServer server(config, false);
    const int pid = 5;
    ts_register_process(pid);
    ts_send_msg(pid, data, static_cast<int>(size));
    ts_unregister_process(pid);
    return 0;
}
