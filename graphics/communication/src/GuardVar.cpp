/*
 * Logs a guard value that differs from the expected one, with the place given by the caller, then
 * raises SIGSEGV.
 */
#include <communication/GuardVar.hpp>
#include <communication/Logging.h>

#include <unistd.h>

#include <csignal>

namespace communication
{

void GuardVar::dumpError(const char* file, int line, uint32_t expected) const
{
    COMM_ERROR("[%s:%d] pid=%lu, tid=%lu, ERROR: guard var corruption detected: %u != %u", file ? file : "", line,
               (unsigned long)getpid(), (unsigned long)gettid(), m_value, expected);
    raise(SIGSEGV);
}

} // namespace communication
