// A thread-safe list of text lines that test threads append to and the test
// waits on.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace fwtest
{
class CLineLog
{
public:
    void add(std::string const& line);
    std::vector<std::string> snapshot() const;
    // Lines that begin with prefix, in order.
    std::vector<std::string> with(std::string const& prefix) const;
    // The lines after the first one that begins with prefix.
    std::vector<std::string> after(std::string const& prefix) const;
    bool waitFor(std::string const& prefix, std::size_t count = 1) const;
    void clear();
    // All lines, one a line, for failure messages.
    std::string text() const;

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
};
} // namespace fwtest
