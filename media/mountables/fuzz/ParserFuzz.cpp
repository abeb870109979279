// Fuzz target: the media launcher's notification text through the line
// parser, line by line as the message handler walks it, and each parsed
// line with a device record into an event entry. Input: the text up to the
// first NUL; when 376 bytes or more follow it, they are the launcher's
// device record (GET_DEVICE_DESCRIPTORS).
#include <mountables/CGParser.hpp>
#include <mountables/LauncherRecords.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* const chars = reinterpret_cast<const char*>(data);
    size_t const textSize = strnlen(chars, size);
    std::string const text(chars, textSize);
    mountables::LauncherDeviceRecord device;
    bool const withDevice = size - textSize > mountables::LauncherDeviceRecord::kSize;
    if (withDevice)
    {
        tZyUInt8 raw[mountables::LauncherDeviceRecord::kSize];
        std::memcpy(raw, data + textSize + 1, sizeof raw);
        device.decode(raw);
    }
    mountables::CGParser parser;
    for (size_t at = 0; at <= text.size();)
    {
        mountables::LauncherParseRecord record;
        if (parser.parse(text.c_str() + at, record))
        {
            mountables::LauncherEventEntry const entry =
                withDevice ? mountables::LauncherEventEntry::fromRecords(record, device, CZyString("LABEL"))
                           : mountables::LauncherEventEntry::fromParse(record);
            (void)entry;
        }
        size_t const nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return 0;
}
