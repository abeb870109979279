// The metadata wildcard matcher on arbitrary patterns and texts: the input
// is the pattern, a NUL, then the text. Never reads past either.
#include <cfgmodel/SysetMetaItemImpl.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Long inputs only make the '*' backtracking slow, not different.
    if (size > 256)
        return 0;
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t nul = all.find('\0');
    const std::string pattern = all.substr(0, nul);
    const std::string text = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    // c_str() of a copy: exactly the characters and one terminator.
    NSysetMeta::CSysetMetaItemImpl::CWildcard::match(pattern.c_str(), text.c_str());
    return 0;
}
