#include "SysetAdjTypes.hpp"

#include <corekit/ZyAssert.hpp>

#include <cctype>
#include <cstring>
#include <string>

const char* getSysetAdjActionText(ESysetAdjAction action)
{
    static const char* const texts[] = {"undefined", "dump",  "backup", "restore",   "get",
                                        "set",       "check", "getver", "dumpcache", "checkcache"};
    const unsigned index = static_cast<unsigned>(action);
    if (index < sizeof texts / sizeof texts[0])
        return texts[index];
    ZY_ASSERT_MSG(false, "Unknown ESysetAdjAction value.");
    return "";
}

bool AdjDescNode::isAfter(AdjDescNode const& other) const
{
    return address > other.address && std::strcmp(fullName.getBuffer(), other.fullName.getBuffer()) != 0;
}

bool isAdjFullName(const char* name)
{
    const std::string text(name ? name : "");
    unsigned parts = 0;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = text.find('.', start);
        std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const std::size_t first = part.find_first_not_of(" \t\r\n\f\v");
        if (first == std::string::npos)
            return false;
        const std::size_t last = part.find_last_not_of(" \t\r\n\f\v");
        part = part.substr(first, last - first + 1);
        if (parts == 0 && part != "E2P")
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts >= 2;
}
