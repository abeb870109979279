#ifndef COREKIT_ZYBACKTRACEPRIVATE_HPP
#define COREKIT_ZYBACKTRACEPRIVATE_HPP

namespace ZyPrivate
{
// The common writer: withCallback names the file and frames the process
// line by the installed information callback, else "PID<pid>".
void writeBacktrace(const char* info, const char* directory, const char* extension, bool append, bool withCallback);
} // namespace ZyPrivate

#endif
