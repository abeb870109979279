#ifndef TAPSERVER_ZYTRACECOMMANDSEND_HPP
#define TAPSERVER_ZYTRACECOMMANDSEND_HPP

// Delivery of a trace command to a registered process: at once to its held
// read (answered in a dispatch thread through a pulse), else into its queue.
#include <tapclient/ZyTraceCommand.hpp>

void ts_send_command(int pid, const CZyTraceCommand& command);
void ts_send_command(int pid, unsigned char code, unsigned int value);

// Where commands go; the default delivers through the trace device. Tests of
// the core replace it to see the commands.
typedef void (*tZyCommandSink)(int pid, const CZyTraceCommand& command);
void ts_set_command_sink(tZyCommandSink sink);

#endif
