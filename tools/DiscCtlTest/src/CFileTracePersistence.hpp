// DiscCtlTest's trace settings, one file a process name under
// "/Zypersistence/" (in the world's file root).
#pragma once

#include <tapclient/ZyTracePersistence.hpp>

#include <string>

class CFileTracePersistence : public IZyTracePersistence
{
public:
    static char const* const sRoot; // "/Zypersistence/"

    CFileTracePersistence() = default;
    CFileTracePersistence(const CFileTracePersistence&) = delete;
    CFileTracePersistence& operator=(const CFileTracePersistence&) = delete;

    // Empties target; a missing file leaves it empty (false), a read that
    // fails part way too.
    bool load(const char* name, CZyByteStream& target) override;
    // Replaces the file as a whole: a failed write keeps the previous one.
    bool store(const char* name, CZyByteStream& data) override;
    // Leaves an empty file.
    bool kill(const char* name) override;
    bool isKillRequired() const override { return false; }

    // "%spersistTrace%s.bin" of the root and name, through the file root.
    static std::string path(const char* name);
};

namespace discctltest
{
IZyTracePersistence* createTracePersistence();
} // namespace discctltest
