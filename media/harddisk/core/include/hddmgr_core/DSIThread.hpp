// The thread that carries the service-interface connection (the DSI
// thread): its body and its stop.
#pragma once

#include <hddmgr_core/HDDMgrDSIManager.hpp>

namespace NHDDMgrDSI
{

// Creates the DSI thread with default attributes; its body blocks every
// signal and runs CHDDMgrDSIManager::start with the callback. The result of
// pthread_create.
int createDSIThread(TDSIStartupCallback callback);
// Marks the thread started, once its connection dispatches.
void setDSIThreadStarted();
// A started thread: clears the flag, stops the manager with 0 and joins the
// thread (0, or the join's error). Without a started thread: 22.
int stopDSIThread();

} // namespace NHDDMgrDSI
