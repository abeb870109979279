// What the binding's tests share: the binding's trace on stderr, files in a
// temporary directory, and an environment variable set for one test.
#pragma once

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace capitest
{
// The binding's messages, warnings and errors go to the console (warnings
// and errors to stderr, which gtest can capture).
inline void traceToConsole()
{
    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
    CZyTraceScopeManager::getInstance()->configureScopesByName(
        "CommonAPI_DSI", ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE, ZyTraceMedia::CONSOLE);
}

inline int countOf(std::string const& text, std::string const& part)
{
    int n = 0;
    for (std::string::size_type at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CTempDir
{
public:
    CTempDir()
    {
        char pattern[] = "/tmp/capitest.XXXXXX";
        char const* const made = mkdtemp(pattern);
        EXPECT_NE(nullptr, made);
        mPath = made != nullptr ? made : "/tmp";
    }
    ~CTempDir() { std::system(("rm -rf '" + mPath + "'").c_str()); }
    CTempDir(CTempDir const&) = delete;
    CTempDir& operator=(CTempDir const&) = delete;

    std::string const& path() const { return mPath; }
    // Writes text to the relative name (its directories made); the full path.
    std::string write(std::string const& name, std::string const& text) const
    {
        std::string const full = mPath + "/" + name;
        std::string::size_type const slash = full.rfind('/');
        std::system(("mkdir -p '" + full.substr(0, slash) + "'").c_str());
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

private:
    std::string mPath;
};

// Set for the life of the object; unset (or the earlier value) after.
class CScopedEnv
{
public:
    CScopedEnv(char const* name, char const* value) : mName(name)
    {
        char const* const old = std::getenv(name);
        mHad = old != nullptr;
        if (mHad)
            mOld = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~CScopedEnv()
    {
        if (mHad)
            setenv(mName.c_str(), mOld.c_str(), 1);
        else
            unsetenv(mName.c_str());
    }
    CScopedEnv(CScopedEnv const&) = delete;
    CScopedEnv& operator=(CScopedEnv const&) = delete;

private:
    std::string mName;
    std::string mOld;
    bool mHad = false;
};
} // namespace capitest
