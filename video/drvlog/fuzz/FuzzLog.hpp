// The system log of a driver's fuzz target: a private world whose node has a
// log, so that the driver's records are composed and written as in the
// driver; the log is emptied now and then so that a long run stays small.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace drvfuzz
{
inline std::string& logWorld()
{
    static std::string dir;
    return dir;
}

inline std::string logFile()
{
    return logWorld() + "/nodes/local/slog";
}

// Called from LLVMFuzzerInitialize; a world given by the caller stays.
inline void makeLogWorld()
{
    if (std::getenv("PLAT_RUNTIME_DIR"))
        return;
    char dir[] = "/tmp/drvfuzzXXXXXX";
    if (!mkdtemp(dir))
        return;
    logWorld() = dir;
    mkdir((logWorld() + "/nodes").c_str(), 0700);
    mkdir((logWorld() + "/nodes/local").c_str(), 0700);
    if (FILE* f = std::fopen(logFile().c_str(), "w"))
        std::fclose(f);
    setenv("PLAT_RUNTIME_DIR", dir, 1);
    std::atexit(
        []
        {
            unlink(logFile().c_str());
            rmdir((logWorld() + "/nodes/local").c_str());
            rmdir((logWorld() + "/nodes").c_str());
            rmdir(logWorld().c_str());
        });
}

// Called for every input: empties the log every 4096 inputs.
inline void nextInput()
{
    static unsigned inputs = 0;
    if (!logWorld().empty() && ++inputs % 4096 == 0)
        truncate(logFile().c_str(), 0);
}
} // namespace drvfuzz
