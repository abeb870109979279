// Turns one launcher notification text into entries, one line per step,
// and reports them together as one CGMountablesEvent. The buffer is the
// worker's; a new text while entries are pending reports those first.
#pragma once

#include <mountables/CGParser.hpp>
#include <mountables/LauncherRecords.hpp>

#include <mediacommon/CTimeoutHandler.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mountables
{
std::uint32_t const DEVCTL_GET_DEVICE_DESCRIPTORS = 0xC1780503u;
std::uint32_t const DEVCTL_UNPLUG = 0xC1780504u;
} // namespace mountables

class CSLMsgHandler
{
public:
    CSLMsgHandler(char* buffer, std::size_t size);

    void setConnection(int fd);
    // The buffer holds a new text.
    void newMessage();
    // Processes the line at the current position: true when the text is
    // finished (and reported), false when more lines remain.
    bool processNext(CTimeoutHandler& timeouts);

private:
    void processLine(char const* line);
    void addDevice(mountables::LauncherParseRecord const& parsed);
    void removeDevice(mountables::LauncherParseRecord const& parsed);
    void addIgnored(mountables::LauncherParseRecord const& parsed);
    // GET_DEVICE_DESCRIPTORS with a 1000 ms kernel time-out; false (and a
    // warning) when it fails.
    bool descriptors(mountables::LauncherDeviceRecord& record);
    void report();

    char* mBuffer;
    std::size_t mSize;
    std::size_t mLength;
    int mFd;
    long mPosition; // -1 when idle
    bool mActive;
    std::vector<mountables::LauncherEventEntry> mEntries;
    mountables::CGParser mParser;
};
