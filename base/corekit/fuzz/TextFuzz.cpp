// Fuzz target of the option files named by "@file" arguments and of the
// character-set conversions.
//
// Input: one selector byte, then the bytes for the reader it picks: an
// option file (read through the program's argument table), or text for
// the ISO 8859 and UTF-16 conversions.
#include "FuzzSupport.hpp"

#include <corekit/ZyCharacterSet.hpp>
#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyString.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
void optionFile(const std::uint8_t* data, std::size_t size)
{
    const FuzzSupport::MemFile options(data, size);
    if (!options.ok())
        return;
    // The file may name itself again: the table's cap ends that.
    char file[80];
    std::snprintf(file, sizeof file, "@%s", options.path());
    char prog[] = "prog";
    char first[] = "-first";
    char last[] = "--last=1";
    char* argv[] = {prog, first, file, last, nullptr};
    ZyPrivate::refillCommandLine(4, argv);
    const int argc = ZyCommandLineOptions::getARGC();
    if (argc < 4 || argc > ZyCommandLineOptions::sMaxArguments)
        std::abort();
    for (int i = 0; i < argc; ++i)
    {
        const char* arg = ZyCommandLineOptions::getARG(i);
        if (arg == nullptr)
            std::abort();
        // Every entry is asked for as an option name, as a program would.
        const char* eq = std::strchr(arg, '=');
        const std::string name = eq ? std::string(arg, static_cast<std::size_t>(eq - arg)) : std::string(arg);
        const char* value = ZyCommandLineOptions::getOptionArg(name.c_str());
        if (value != nullptr && !ZyCommandLineOptions::isOptionSet(name.c_str()))
            std::abort(); // a value belongs to an option that is set
    }
    if (!ZyCommandLineOptions::isOptionSet("first") || ZyCommandLineOptions::getOptionArg("last") == nullptr)
        std::abort(); // what the command line said stays
    char* none[] = {prog, nullptr};
    ZyPrivate::refillCommandLine(1, none);
}

using FuzzSupport::walkAgrees;

void charsets(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const unsigned n = static_cast<unsigned>(size);
    // Every byte of ISO 8859-1 has a character: it converts back unchanged
    // up to its first NUL.
    const CZyString latin1 = ZyConvertFrom8859_1(bytes, n);
    walkAgrees(latin1);
    std::vector<char> back(size + 1);
    const int written = ZyConvertTo8859_1(latin1, back.data(), static_cast<unsigned>(back.size()), '?');
    const std::size_t text = strnlen(bytes, size);
    if (written < 0 || static_cast<std::size_t>(written) > size || std::memcmp(back.data(), bytes, text) != 0)
        std::abort();
    const CZyString latin9 = ZyConvertFrom8859_15(bytes, n);
    walkAgrees(latin9);
    char small[7];
    const int cut = ZyConvertTo8859_15(latin9, small, sizeof small, '?');
    if (cut < 0 || cut > static_cast<int>(sizeof small))
        std::abort();

    // The bytes as UTF-8: to UTF-16 and back gives the same string.
    const CZyString utf8(bytes, n);
    walkAgrees(utf8);
    std::vector<tZyUInt16> units(utf8.getByteLength() + 1);
    unsigned capacity = static_cast<unsigned>(units.size());
    if (convertUTF8ToUTF16(utf8, units.data(), capacity))
    {
        if (capacity == 0 || capacity > units.size() || units[capacity - 1] != 0)
            std::abort();
        CZyString again;
        if (convertUTF16ToUTF8(units.data(), again, capacity - 1))
            walkAgrees(again);
    }
    unsigned tight = static_cast<unsigned>(units.size() / 2);
    convertUTF8ToUTF16(utf8, units.data(), tight);
    if (tight > units.size() / 2)
        std::abort();
    // Raw units, surrogates included.
    std::vector<tZyUInt16> raw(size / 2);
    if (!raw.empty())
        std::memcpy(raw.data(), data, raw.size() * 2);
    CZyString fromUnits;
    if (convertUTF16ToUTF8(raw.data(), fromUnits, static_cast<unsigned>(raw.size())))
        walkAgrees(fromUnits);
    std::vector<char> out(size + 1);
    ZyConvertTo8859_15(utf8, out.data(), static_cast<unsigned>(out.size()), '?');
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        optionFile(data + 1, size - 1);
    else
        charsets(data + 1, size - 1);
    return 0;
}
