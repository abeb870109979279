#ifndef MOST_TOOLS_LINEFIELDS_HPP
#define MOST_TOOLS_LINEFIELDS_HPP

// The fields of the MOST tools' lines: numbers in hexadecimal with "0x",
// payloads as plain hex digits, fields joined by tabs. Header only.
#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyBuffer.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mostlines
{
inline std::string hex(unsigned value, int width = 4)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, value);
    return text;
}

inline std::string tabbed(std::vector<std::string> const& fields)
{
    std::string line;
    for (std::string const& f : fields)
        line += (line.empty() ? "" : "\t") + f;
    return line;
}

inline std::string bytesHex(CZyBuffer const& payload)
{
    std::string s;
    for (unsigned i = 0; i < payload.getSize(); ++i)
    {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", payload.getData()[i]);
        s += b;
    }
    return s;
}

// A number in the base, hexadecimal with or without "0x" by default; false
// when the text is none.
inline bool number(std::string const& text, unsigned long& value, int base = 16)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, base);
    return end != nullptr && *end == '\0';
}

// Hex digits, two a byte, into a buffer; false when they are none.
inline bool bufferOf(std::string const& text, CZyBuffer& payload)
{
    if (text.size() % 2 != 0)
        return false;
    std::vector<tZyUInt8> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        unsigned long b = 0;
        if (!number(text.substr(i, 2), b))
            return false;
        bytes.push_back(static_cast<tZyUInt8>(b));
    }
    payload = CZyBuffer(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty())
        payload.copyTo(bytes.data(), static_cast<unsigned>(bytes.size()), 0);
    return true;
}

// Source, target, FBlock, instance, function, operation and payload.
inline std::vector<std::string> messageFields(DSYSMOSTTypes::MessageType const& m)
{
    return {hex(m.sourceAddress), hex(m.targetAddress), hex(m.fblockID, 2), hex(m.instanceID, 2),
            hex(m.functionID, 3), hex(m.opType, 1),     bytesHex(m.payload)};
}

// The fields plus the message's.
inline std::string messageLine(std::vector<std::string> fields, DSYSMOSTTypes::MessageType const& m)
{
    for (std::string const& f : messageFields(m))
        fields.push_back(f);
    return tabbed(fields);
}
} // namespace mostlines

#endif
