// Small helpers shared by the tests: little-endian words as the wire has
// them, a hex dump for failure messages, and the question-and-answer with a
// helper process over its standard streams.
#pragma once

#include <svclink/DSI.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/types.h>

namespace testwire
{
// Descriptors process pid holds.
inline int descriptorsOf(pid_t pid)
{
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()))
    {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

inline void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

inline std::uint32_t get32(std::string const& s, std::size_t at)
{
    std::uint32_t v = 0u;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

inline std::string hex(std::string const& s)
{
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
    {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The 40-byte header: kind 0x200, version 4.minor, server, client, command,
// flags, segment length, reserved.
inline std::string header(SPartyID server, SPartyID client, std::uint32_t cmd, std::uint32_t flags,
                          std::uint32_t length, std::uint8_t minor = 0u)
{
    std::string s("\x00\x02\x00\x00\x04\x00\x00\x00", 8);
    s[6] = static_cast<char>(minor);
    put32(s, server.low);
    put32(s, server.high);
    put32(s, client.low);
    put32(s, client.high);
    put32(s, cmd);
    put32(s, flags);
    put32(s, length);
    put32(s, 0u);
    return s;
}

// Sends a command and expects the next line of output.
inline void ask(plat::test::Process& p, std::string const& command, std::string const& answer, int timeoutMs = 10000)
{
    ASSERT_TRUE(p.writeLine(command));
    std::string line;
    ASSERT_TRUE(p.readLine(line, timeoutMs)) << command;
    EXPECT_EQ(answer, line) << command;
}
} // namespace testwire
