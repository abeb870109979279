// A private platform world for a benchmark process, so that a bench never
// meets a real page: made in a temporary directory, removed at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

class CBenchWorld
{
public:
    explicit CBenchWorld(const char* tag)
    {
        m_dir = std::string("/tmp/") + tag + "-XXXXXX";
        if (::mkdtemp(&m_dir[0]) == nullptr)
        {
            m_dir.clear();
            return;
        }
        ::setenv("PLAT_RUNTIME_DIR", m_dir.c_str(), 1);
        ::unsetenv("PLAT_NODE");
    }
    ~CBenchWorld()
    {
        if (!m_dir.empty())
            ::nftw(m_dir.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    }
    CBenchWorld(const CBenchWorld&) = delete;
    CBenchWorld& operator=(const CBenchWorld&) = delete;

    bool ok() const { return !m_dir.empty(); }
    const std::string& dir() const { return m_dir; }

private:
    static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

    std::string m_dir;
};
