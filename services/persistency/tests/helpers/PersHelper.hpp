// What the test programs of the persistency tests share: their line output,
// their command lines, bytes from hex text, and text in byte buffers.
#pragma once

#include <persistency/PersStorageConfig.hpp>

#include <corekit/ZyBuffer.hpp>

#include <cstdio>
#include <cstring>
#include <string>

// "01 a0 ff" -> bytes
inline std::string persHex(char const* text)
{
    std::string out;
    unsigned int byte = 0;
    int n = 0;
    while (std::sscanf(text, " %2x%n", &byte, &n) == 1)
    {
        out.push_back(static_cast<char>(byte));
        text += n;
    }
    return out;
}

// One line on stdout, at once.
inline void persSay(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Framework options ("--name=value") only. -1: go on; else the exit code.
inline int persFrameworkArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [framework options]\n", argv[0]);
            return 0;
        }
        if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    return -1;
}

// "<normal area> <early area>" into the configuration. -1: go on; else the exit code.
inline int persAreaArgs(int argc, char** argv, CPersStorageConfig& config)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        std::printf("usage: %s <normal area> <early area>\n", argv[0]);
        return 0;
    }
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <normal area> <early area>\n", argv[0]);
        return 2;
    }
    config.normalPath = CZyPath(argv[1]);
    config.earlyPath = CZyPath(argv[2]);
    return -1;
}

inline CZyBuffer persBuffer(const std::string& bytes)
{
    CZyBuffer b(static_cast<unsigned int>(bytes.size()));
    if (!bytes.empty())
        b.copyTo(bytes.data(), static_cast<unsigned int>(bytes.size()), 0);
    return b;
}

inline std::string persBytes(CZyBuffer const& b)
{
    return b.getSize() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}
