#ifndef TAPSERVER_ZYTRACEDEVICE_HPP
#define TAPSERVER_ZYTRACEDEVICE_HPP

// The trace device "/dev/rq5trace": the register node and one node per
// traced process, served on the host's dispatch handle.
#include <plat/iofunc.h>

#include <cstdint>

struct s_PrjSpecAttr
{
    plat_iofunc_attr_t attr;
    int devNum;
    int attachId;
};

struct s_PrjSpecOcb
{
    plat_iofunc_ocb_t base;
    void* replyData;
    int replyLength;
    int pid;
    int rcvid;
    int requested;
};

extern const char* const gTraceDeviceRoot;   // "/dev/rq5trace/"
extern const char* const gTraceRegisterPath; // "/dev/rq5trace/register"

// Sets the handle and attribute the nodes are attached with.
void ts_device_setup(plat_dispatch_t* dpp, plat_resmgr_attr_t* attr);
// Creates the table with the register node and attaches it: 0 or -1.
int ts_device_init();
int AddDevice(const char* path);
int RmDevice(const char* path);
// Whether a "mk:" name is one we attach: no ".." component, no control
// character, not empty, not leaving the trace namespace.
bool ts_valid_node_name(const char* name);

// Answer an OCB's pending read from a heap buffer (ownership passes).
void ts_reply_message(s_PrjSpecOcb* ocb, void* data, int length);
void ts_reply_message_not_zero(s_PrjSpecOcb* ocb, void* data, int length);
void ts_reply_message_internal(s_PrjSpecOcb* ocb, void* data, int length, bool reset);

#endif
