// System calls of the inter-thread layer whose failure ends the process
// with a "FATAL ERROR" line.
#pragma once

#include <plat/neutrino.h>

#include <pthread.h>

#include <cstddef>

namespace HMSys
{

void lock(pthread_mutex_t* mutex);
void unlock(pthread_mutex_t* mutex);
// A message or pulse of the channel (rcvid as plat_msg_receive gives it),
// received again after an interruption.
int receive(int chid, void* buf, size_t size, struct plat_msg_info* info);

} // namespace HMSys
