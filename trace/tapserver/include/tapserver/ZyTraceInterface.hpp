#ifndef TAPSERVER_ZYTRACEINTERFACE_HPP
#define TAPSERVER_ZYTRACEINTERFACE_HPP

// Glue between the trace device and the server core: per-process command
// queues, the held read of each process, command delivery through a pulse
// to the dispatch loop, and the device's own devctls.
#include <plat/dispatch.h>

#include <cstddef>
#include <string>

struct s_PrjSpecOcb;

extern int ts_own_coid;

extern "C" void ts_init();
extern "C" void ts_shutdown();
int ts_register_process(int pid);
void ts_unregister_process(int pid);
int ts_send_msg(int pid, const void* data, int length);
// A read of a per-process node with its receive id and byte count: answered
// at once or held, behind the reads of the process held before it.
void ts_read_msg(int pid, s_PrjSpecOcb* ocb, int rcvid, int requested);
int ts_devctl(int command, void* data, int bytes);
// The trace records received, forwarded and lost of each registered process
// (the end of the register node's listing).
std::string ts_record_counts();
int ts_release_reply_handle(int pid);
void ts_unblock_read(int pid);
// Forgets the held read of this OCB with this receive id (the one being
// unblocked, of however many held on the OCB); false when no such read is
// held.
bool ts_unblock_read(int pid, s_PrjSpecOcb* ocb, int rcvid);
// Forgets every held read of an OCB that is being freed.
void ts_forget_ocb(s_PrjSpecOcb* ocb);
int ts_data_available_handler(plat_message_context_t* ctp, int code, unsigned flags, void* handle);

// Test view of the queues.
size_t ts_queued_commands(int pid);
bool ts_has_waiting_read(int pid);

#endif
