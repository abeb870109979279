// Talking to a running nameregistry_client helper: one command line, one
// answer line; repeated asking for conditions that arrive in time.
#pragma once

#include <plat/test/World.hpp>

#include <chrono>
#include <string>
#include <thread>

namespace nrtest
{
inline std::string ask(plat::test::Process& p, const std::string& cmd)
{
    std::string line;
    if (!p.writeLine(cmd) || !p.readLine(line))
        return "<no answer>";
    return line;
}

// Repeats cmd until its answer starts with prefix (at most ms); the last
// answer.
inline std::string askUntil(plat::test::Process& p, const std::string& cmd, const std::string& prefix, int ms = 8000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        got = ask(p, cmd);
        if (got.find(prefix) == 0)
            return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return got;
}

// The registry's status report as the helper reads it.
inline std::string status(plat::test::Process& p)
{
    std::string all, line;
    p.writeLine("status");
    while (p.readLine(line) && line != "end")
        all += line + "\n";
    return all;
}

// Whether the status report comes to hold (or, with present false, to
// lack) text within ms.
inline bool statusUntil(plat::test::Process& p, const std::string& text, int ms = 8000, bool present = true)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do
    {
        if ((status(p).find(text) != std::string::npos) == present)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
} // namespace nrtest
