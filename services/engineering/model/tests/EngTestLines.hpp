// The lines the menu model writes, caught in place of the trace for as long
// as the recorder lives.
#pragma once

#include <techmenu/EngLineSink.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Takes the place of the trace sink while a recorder exists and keeps each line with its scope,
// point, level, text and writing thread. The model calls line, and the queries work on a copy
// taken under the mutex, so they may run while other threads write.
struct SEngLine
{
    std::string scope;
    std::string point;
    unsigned char level;
    std::string text;
    std::thread::id thread;
};

class CEngLineRecorder : public IEngLineSink
{
public:
    // Registers with a global sink. The destructor sets null and not an earlier sink, so recorders
    // must not be nested.
    CEngLineRecorder() { EngTrace::setSink(this); }
    ~CEngLineRecorder() override { EngTrace::setSink(nullptr); }

    void line(CZyTraceScopeDef const& scope, unsigned char level, char const* text) override
    {
        std::lock_guard<std::mutex> g(mLock);
        // Scope, point and text become strings here, so a kept line does not depend on the
        // caller's buffers.
        mLines.push_back({scope.mScopeName, scope.mPointName, level, text, std::this_thread::get_id()});
    }
    std::vector<SEngLine> lines() const
    {
        std::lock_guard<std::mutex> g(mLock);
        return mLines;
    }
    std::vector<std::string> texts(unsigned char level) const
    {
        std::vector<std::string> out;
        // Locking mLock in this method as well would deadlock, since lines() takes it and the
        // mutex is not recursive.
        for (SEngLine const& l : lines())
        {
            if (l.level == level)
            {
                out.push_back(l.text);
            }
        }
        return out;
    }
    bool has(std::string const& text) const
    {
        std::vector<SEngLine> const all = lines();
        return std::any_of(all.begin(), all.end(), [&](SEngLine const& l) { return l.text == text; });
    }
    bool has(unsigned char level, std::string const& text) const
    {
        std::vector<std::string> const all = texts(level);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mLock);
        mLines.clear();
    }

private:
    mutable std::mutex mLock;
    std::vector<SEngLine> mLines;
};
