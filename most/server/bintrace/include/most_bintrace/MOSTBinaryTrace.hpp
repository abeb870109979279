#ifndef MOST_BINTRACE_MOSTBINARYTRACE_HPP
#define MOST_BINTRACE_MOSTBINARYTRACE_HPP

// Binary copies of MOST messages and the table of client names on the
// multicore console 'B', for a tool that follows the MOST traffic. Switched
// by bit 0x08 of the trace points "MOSTBinarySpy" and
// "MOSTBinarySpyActivate" of scope "sys_most_mss_MOSTBinarySpy"; callable
// from any thread.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

// The console of the frames, and the longest client name kept.
constexpr char MOST_BINTRACE_CONSOLE = 'B';
constexpr unsigned MOST_BINTRACE_MAX_NAME = 95;

// One frame of the message: a first segment (36 header bytes and up to 66
// payload bytes), then segments of up to 100 further payload bytes.
void trcDumpMostMessageBinary(tZyUInt32 handle, DSYSMOSTTypes::MessageType const& message, int level);
// The client-id list: ids and names in id order, as many entries a segment
// as fit.
void trcSendClientIDList();
// Names longer than 95 bytes are kept cut to 95. A known id keeps its name.
void trcRegisterClientIdName(tZyUInt32 clientID, char const* name);
void trcDeregisterClientIdName(tZyUInt32 clientID);
// The payload bytes a frame carries at most (0xFFFF at start).
void trcSetMaxTraceMsgLen(tZyUInt16 length);
tZyUInt16 trcGetMaxTraceMsgLen();
// The state at the process's start: not yet switched, no names, no length
// limit. Only while no other thread traces (a test process).
void trcReset();

#endif
