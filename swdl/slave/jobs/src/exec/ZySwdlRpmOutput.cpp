// Reading rpm's output: lines, percentages per package, result messages.
#include "ZySwdlRpmOutput.hpp"

#include <cstdlib>

namespace
{
char const kProblems[] = "error: Install/Erase problems";
char const kAlready[] = "is already installed";
char const kNewer[] = "which is newer than";
char const kDependencies[] = "Failed dependencies";
} // namespace

CZySwdlRpmOutput::CZySwdlRpmOutput(tZyUInt8 packageCount)
    : mCount(packageCount), mCurrent(1), mProgress(0), mAlready(false), mError(false), mHeartbeat(false),
      mHavePercent(false), mLastPercent(0)
{
}

void CZySwdlRpmOutput::feed(char const* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        char const c = bytes[i];
        if (c == '\n')
        {
            std::string line;
            line.swap(mPending);
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            takeLine(line);
            continue;
        }
        mPending.push_back(c);
        if (mPending.size() >= MAX_LINE)
        {
            std::string line;
            line.swap(mPending);
            takeLine(line);
        }
    }
}

void CZySwdlRpmOutput::endOfOutput()
{
    if (!mPending.empty())
    {
        std::string line;
        line.swap(mPending);
        takeLine(line);
    }
}

CZySwdlRpmOutput::EKind CZySwdlRpmOutput::takeLine(std::string const& line)
{
    EKind kind = UNKNOWN;
    if (line.compare(0, 2, "%%") == 0)
    {
        float const p = line.size() > 3 ? std::strtof(line.c_str() + 3, nullptr) : 0.0f;
        long const whole = static_cast<long>(p);
        if (allDone())
        {
            kind = AFTER_LAST;
        }
        else if (p >= 100.0f && whole == 100)
        {
            kind = PACKAGE_DONE;
            ++mCurrent;
            if (allDone())
            {
                mProgress = 100;
            }
            mHeartbeat = true;
        }
        else if (whole > 99 || whole < 0)
        {
            kind = BAD_PERCENT;
        }
        else
        {
            kind = PROGRESS;
            if (!mHavePercent || p != mLastPercent)
            {
                mHeartbeat = true;
            }
            mHavePercent = true;
            mLastPercent = p;
            mProgress =
                mCount == 0 ? 100 : static_cast<tZyUInt8>(((mCurrent - 1) * 100 + static_cast<int>(whole)) / mCount);
        }
    }
    else if (line.find(kNewer) != std::string::npos)
    {
        kind = NEWER;
        mError = true;
    }
    else if (line.find(kAlready) != std::string::npos)
    {
        kind = ALREADY;
        mAlready = true;
    }
    else if (line.find(kDependencies) != std::string::npos)
    {
        kind = DEPENDENCIES;
        mError = true;
    }
    else if (line.find(kProblems) != std::string::npos)
    {
        kind = PROBLEM;
    }
    if (onLine)
    {
        onLine(line, kind);
    }
    return kind;
}

bool CZySwdlRpmOutput::takeHeartbeat()
{
    bool const beat = mHeartbeat;
    mHeartbeat = false;
    return beat;
}
