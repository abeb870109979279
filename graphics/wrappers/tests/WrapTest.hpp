// A fresh world with a system log per test, and libraries loaded for one
// test: a test stand-in under the real name first, then a wrapper, which
// finds the stand-in by that name. A wrapper is unloaded at the test's end;
// the real library stays, as it does in a process.
#pragma once

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

namespace wraptest
{

inline std::string standin(const std::string& file)
{
    return std::string(ZY_WRAP_STANDINS) + "/" + file;
}

inline std::string wrapper(const std::string& name)
{
    return std::string(ZY_WRAP_LIBDIR) + "/lib" + name + ".so";
}

class WrapTest : public ::testing::Test
{
protected:
    WrapTest()
    {
        world.enableSlog("local");
        world.enter("local");
    }
    ~WrapTest() override { unload(); }

    void* load(const std::string& path)
    {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        if (h)
            m_handles.push_back(h);
        return h;
    }
    void unload()
    {
        for (auto it = m_handles.rbegin(); it != m_handles.rend(); ++it)
            dlclose(*it);
        m_handles.clear();
    }
    template <typename F> static F sym(void* handle, const char* name)
    {
        void* f = handle ? dlsym(handle, name) : nullptr;
        EXPECT_NE(f, nullptr) << name;
        return reinterpret_cast<F>(f);
    }

    // Texts of the system log containing part, from index from on.
    std::vector<std::string> lines(const std::string& part, size_t from = 0) const
    {
        std::vector<std::string> found;
        const auto records = world.slog("local");
        for (size_t i = from; i < records.size(); ++i)
            if (records[i].text.find(part) != std::string::npos)
                found.push_back(records[i].text);
        return found;
    }
    std::vector<plat::test::SlogRecord> records(const std::string& part) const
    {
        std::vector<plat::test::SlogRecord> found;
        for (const auto& r : world.slog("local"))
            if (r.text.find(part) != std::string::npos)
                found.push_back(r);
        return found;
    }
    size_t logSize() const { return world.slog("local").size(); }

    plat::test::World world;

private:
    std::vector<void*> m_handles;
};

} // namespace wraptest

namespace wraptest
{

// The environment of a process run with the libraries preloaded. The address
// sanitizer wants its run time first; a preloaded library loads it second.
inline std::vector<std::string> preloading(const std::vector<std::string>& libs,
                                           const std::vector<std::string>& more = {})
{
    std::string list;
    for (const std::string& l : libs)
        list += (list.empty() ? "" : ":") + l;
    std::vector<std::string> env = {"LD_PRELOAD=" + list};
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Reads lines until one is exactly want.
inline bool expectLine(plat::test::Process& p, const std::string& want)
{
    std::string line;
    while (p.readLine(line))
        if (line == want)
            return true;
    return false;
}

} // namespace wraptest
