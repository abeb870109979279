// The label of an ELF file: "PLABEL=" in its "QNX_info" section. Both
// classes and byte orders are read; every table and the section must lie
// inside the file, or the version is "NOT AVAILABLE".
#include <versions/VersionCollector.hpp>

#include "CollectorTrace.hpp"

#include <plat/syspath.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace versions_trace;

namespace
{
char const kSection[] = "QNX_info";
char const kKey[] = "PLABEL=";
// Leaves out the terminating zero: sizeof is 8, the key has 7 characters.
std::size_t const kKeyLength = sizeof kKey - 1;

// Owns an open file and its size. readAt() checks its range against that size; read() just
// continues at the current position, so its caller must keep count.
class CFile
{
public:
    // The size stays 0 when the file cannot be opened or measured; then only an empty range at
    // offset 0 counts as inside.
    explicit CFile(std::string const& path) : mFile(std::fopen(path.c_str(), "rbe")), mSize(0)
    {
        if (mFile != nullptr && std::fseek(mFile, 0, SEEK_END) == 0)
        {
            long const end = std::ftell(mFile);
            mSize = end > 0 ? static_cast<std::uint64_t>(end) : 0u;
        }
    }
    ~CFile()
    {
        if (mFile != nullptr)
            std::fclose(mFile);
    }
    bool isOpen() const { return mFile != nullptr; }
    std::uint64_t size() const { return mSize; }
    // Whether [offset, offset + length) lies inside the file.
    bool holds(std::uint64_t offset, std::uint64_t length) const { return offset <= mSize && length <= mSize - offset; }
    bool readAt(std::uint64_t offset, void* to, std::size_t length)
    {
        // The range check comes first and subtracts instead of adding, so large values from the
        // file cannot wrap. With size 100, offset 90 and length 20, it compares 20 with 10 and
        // refuses.
        return holds(offset, length) && std::fseek(mFile, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(to, 1, length, mFile) == length;
    }
    std::size_t read(void* to, std::size_t length) { return std::fread(to, 1, length, mFile); }

private:
    // A copy would close the same FILE twice.
    CFile(CFile const&) = delete;
    CFile& operator=(CFile const&) = delete;
    std::FILE* mFile;
    std::uint64_t mSize;
};

// Fields of the file's byte order.
class CFields
{
public:
    CFields(unsigned char const* bytes, bool bigEndian) : mBytes(bytes), mBig(bigEndian) {}
    // Builds the value from the most significant byte down. Bytes 12 34 with width 2 give 0x1234
    // in big-endian order and 0x3412 in little-endian order. Nothing checks the range here;
    // callers pass buffers already known to be large enough.
    std::uint64_t get(std::size_t at, std::size_t width) const
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
        {
            std::size_t const from = mBig ? at + i : at + width - 1 - i;
            v = v << 8 | mBytes[from];
        }
        return v;
    }

private:
    unsigned char const* mBytes;
    bool mBig;
};

struct SSection
{
    std::uint64_t offset;
    std::uint64_t size;
};

// The "QNX_info" section; false when the file holds none or its tables do not fit.
bool findSection(CFile& file, SSection& section)
{
    unsigned char ident[64] = {};
    // The first 16 bytes have the same layout in both classes, so they are read alone. Byte 5
    // gives the byte order (1 little, 2 big), byte 4 the class (1 for 32 bits, 2 for 64).
    if (!file.readAt(0, ident, 16) || std::memcmp(ident, "\177ELF", 4) != 0 || (ident[5] != 1 && ident[5] != 2))
        return false;
    bool const wide = ident[4] == 2;
    if (ident[4] != 1 && !wide)
        return false;
    std::size_t const headerSize = wide ? 64 : 52, entrySize = wide ? 64 : 40;
    if (!file.readAt(0, ident, headerSize))
        return false;
    CFields const h(ident, ident[5] == 2);
    std::uint64_t const shoff = wide ? h.get(40, 8) : h.get(32, 4);
    std::uint64_t const shentsize = h.get(wide ? 58 : 46, 2), shnum = h.get(wide ? 60 : 48, 2),
                        shstrndx = h.get(wide ? 62 : 50, 2);
    // Entries may be longer than the fields read here, but not shorter. Both factors are 16-bit
    // values, so the product cannot overflow, and the file's size limits the allocation that
    // follows.
    if (shnum == 0 || shentsize < entrySize || shstrndx >= shnum || !file.holds(shoff, shnum * shentsize))
        return false;
    std::vector<unsigned char> table(static_cast<std::size_t>(shnum * shentsize));
    if (!file.readAt(shoff, table.data(), table.size()))
        return false;
    auto sectionAt = [&](std::uint64_t i, SSection& s, std::uint64_t& name)
    {
        // Steps by the entry size the file states, not by the minimum. The index must be below
        // shnum.
        CFields const f(table.data() + i * shentsize, ident[5] == 2);
        name = f.get(0, 4);
        s.offset = wide ? f.get(24, 8) : f.get(16, 4);
        s.size = wide ? f.get(32, 8) : f.get(20, 4);
    };
    SSection strings = {};
    std::uint64_t unused = 0;
    sectionAt(shstrndx, strings, unused);
    // Checked before the allocation, so a huge stated size is refused instead of reserved.
    if (strings.size > CVersionCollector::MAX_STRING_TABLE || !file.holds(strings.offset, strings.size))
        return false;
    std::vector<char> names(static_cast<std::size_t>(strings.size));
    if (!file.readAt(strings.offset, names.data(), names.size()))
        return false;
    // Entry 0 is the reserved null section of an ELF file.
    for (std::uint64_t i = 1; i < shnum; ++i)
    {
        SSection s = {};
        std::uint64_t name = 0;
        sectionAt(i, s, name);
        // One name offset outside the string table rejects the whole file, not just this entry.
        if (name >= names.size())
            return false;
        std::size_t const room = names.size() - static_cast<std::size_t>(name);
        // strnlen below room proves that the name ends inside the table; only then may strcmp read
        // it.
        if (strnlen(names.data() + name, room) < room && std::strcmp(names.data() + name, kSection) == 0)
        {
            section = s;
            return file.holds(s.offset, s.size);
        }
    }
    return false;
}

// The first "PLABEL=" value of the section, read in chunks; a key split
// between two chunks is found by carrying the last bytes of one into the next.
bool findLabel(CFile& file, SSection const& section, std::string& value)
{
    CZyTraceScope const trace(sFindPlabel);
    trace.sendFormattedMessage("size of info: %d offset: %d", static_cast<int>(section.size),
                               static_cast<int>(section.offset));
    if (section.size < 1)
    {
        trace.sendFormattedError("size error");
        return false;
    }
    // A read of length 0 only moves the file position to the start of the section; the read()
    // calls below go on from there.
    if (!file.readAt(section.offset, nullptr, 0))
        return false;
    std::vector<char> chunk(CVersionCollector::ELF_CHUNK);
    std::string window;
    bool inValue = false;
    for (std::uint64_t left = section.size; left > 0;)
    {
        // Never asks for more than the section has left, so a label in the bytes behind it is not
        // picked up.
        std::size_t const want = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
        std::size_t const got = file.read(chunk.data(), want);
        // A short read is accepted and the loop goes on; only an empty one stops it. A value
        // already begun is still returned.
        if (got == 0)
        {
            trace.sendFormattedError("read error result: %x", 0u);
            break;
        }
        left -= got;
        std::size_t from = 0;
        if (!inValue)
        {
            window.append(chunk.data(), got);
            std::size_t const at = window.find(kKey);
            if (at == std::string::npos)
            {
                // Keeps the last 6 bytes, the most a split 7-character key can leave behind. If
                // one chunk ends in "PLAB" and the next starts with "EL=1.2", the window then
                // holds "PLABEL=1.2".
                window.erase(0, window.size() > kKeyLength - 1 ? window.size() - (kKeyLength - 1) : 0);
                continue;
            }
            // Continue with the bytes after the key, in the window.
            std::string const rest = window.substr(at + kKeyLength);
            window.clear();
            inValue = true;
            // The length 2 is needed: without it the string would end before the zero byte, and
            // only a newline would end the value.
            std::size_t const end = rest.find_first_of(std::string("\n\0", 2));
            value = rest.substr(0, end);
            // Without an end mark the value goes on in the next chunk, which is appended below.
            if (end != std::string::npos || value.size() >= CVersionCollector::MAX_VERSION)
                break;
            continue;
        }
        char const* const data = chunk.data() + from;
        std::size_t end = 0;
        while (end < got && data[end] != '\n' && data[end] != '\0')
            ++end;
        value.append(data, end);
        trace.sendFormattedMessage("Version  %s\n", value.c_str());
        if (end < got || value.size() >= CVersionCollector::MAX_VERSION)
            break;
    }
    // A key with nothing after it still counts as found and gives an empty label; so does a value
    // that the end of the section cuts off.
    if (!inValue)
        return false;
    // The limit is tested only after a whole piece has been appended, so the value can be longer
    // than 2047 characters here.
    if (value.size() > CVersionCollector::MAX_VERSION)
        value.resize(CVersionCollector::MAX_VERSION);
    trace.sendFormattedMessage("Version found %s \n", value.c_str());
    return true;
}
} // namespace

// A file that cannot be opened, or a section without a readable label, gives false and leaves
// version as it was. A file without a usable section gives true with a fixed text.
bool CVersionCollector::getELFVersion(char const* path, CZyString& version)
{
    CZyTraceScope const trace(sGetQNXInfo);
    trace.sendFormattedMessage("getELFVersion(...)");
    CFile file(plat_system_path(path));
    if (!file.isOpen())
    {
        trace.sendFormattedError("-= could not scan version in file %s.", path);
        return false;
    }
    SSection section = {};
    if (!findSection(file, section))
    {
        trace.sendFormattedError("-= no infos found in file %s.\n", path);
        version = CZyString("NOT AVAILABLE");
        return true;
    }
    std::string value;
    if (!findLabel(file, section, value))
        return false;
    version = CZyString(value.c_str());
    return true;
}
