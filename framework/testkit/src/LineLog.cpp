/*
 * Collects lines from several threads and lets a test query or await them. The queries work on a
 * copy from snapshot, so the mutex is not held while they search, and lines added meanwhile are
 * missing from that result.
 */
#include <testkit/LineLog.hpp>

#include <testkit/FrameworkTest.hpp>

namespace fwtest
{
namespace
{
bool beginsWith(std::string const& line, std::string const& prefix)
{
    // compare stops at the line's end, so a line shorter than the prefix is simply unequal.
    return line.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

void CLineLog::add(std::string const& line)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(line);
}

std::vector<std::string> CLineLog::snapshot() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
}

std::vector<std::string> CLineLog::with(std::string const& prefix) const
{
    std::vector<std::string> out;
    for (std::string const& line : snapshot())
    {
        if (beginsWith(line, prefix))
        {
            out.push_back(line);
        }
    }
    return out;
}

// Lines A, B, A, C with prefix A give B, A, C: the first match opens the list and is left out
// itself.
std::vector<std::string> CLineLog::after(std::string const& prefix) const
{
    std::vector<std::string> out;
    bool seen = false;
    for (std::string const& line : snapshot())
    {
        if (seen)
        {
            out.push_back(line);
        }
        seen = seen || beginsWith(line, prefix);
    }
    return out;
}

bool CLineLog::waitFor(std::string const& prefix, std::size_t count) const
{
    // Each poll takes a new snapshot; a count of 0 holds at once.
    return waitUntil([&] { return with(prefix).size() >= count; });
}

void CLineLog::clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
}

std::string CLineLog::text() const
{
    std::string all;
    for (std::string const& line : snapshot())
    {
        all += line + "\n";
    }
    return all;
}
} // namespace fwtest
