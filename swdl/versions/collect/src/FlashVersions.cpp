// The versions on the flash device: the boot image's version word, the
// loader's key=value block and the FPGA release record of the tag chain.
#include <versions/VersionCollector.hpp>

#include "CollectorTrace.hpp"

#include <plat/fd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

using namespace versions_trace;

namespace
{
std::uint32_t const kIfsSignature = 0x00FF7EEBu;
std::size_t const kIplOffset = 512, kIplBlock = 256;

std::uint32_t le32(unsigned char const* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The flash device, closed with its owner.
class CFlash
{
public:
    CFlash() : mFd(plat_open(CVersionCollector::FLASH_DEVICE, O_RDONLY)) {}
    ~CFlash()
    {
        if (mFd >= 0)
            plat_close(mFd);
    }
    bool isOpen() const { return mFd >= 0; }
    // Up to size bytes at offset; the count read, -1 on an error.
    long readAt(std::uint64_t offset, unsigned char* to, std::size_t size)
    {
        if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
            plat_lseek(mFd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
        {
            return -1;
        }
        std::size_t got = 0;
        while (got < size)
        {
            ssize_t const n = plat_read(mFd, to + got, size - got);
            if (n < 0)
                return got > 0 ? static_cast<long>(got) : -1;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<long>(got);
    }

private:
    CFlash(CFlash const&) = delete;
    CFlash& operator=(CFlash const&) = delete;
    int mFd;
};

bool tagIs(unsigned char const* record, char const* tag)
{
    return std::memcmp(record, tag, 4) == 0;
}
} // namespace

bool CVersionCollector::getIFSVersion(std::uint64_t offset, CZyString& version)
{
    CZyTraceScope const trace(sParseIfs);
    trace.sendFormattedMessage("getIFSVersion(...) -= scanning IFS");
    CFlash flash;
    if (!flash.isOpen())
    {
        version = CZyString("NO IFS VERSION");
        return true;
    }
    unsigned char words[18 * 4] = {};
    long const got = flash.readAt(offset, words, sizeof words);
    std::uint32_t const signature = got >= 4 ? le32(words) : 0u;
    if (got < 4 || signature != kIfsSignature)
    {
        trace.sendFormattedError("NO IFS:%d=read %08x != %08x", static_cast<int>(got), signature, kIfsSignature);
        return false;
    }
    if (got < static_cast<long>(sizeof words))
    {
        trace.sendFormattedError("NO IFS:%d=read %08x != %08x", static_cast<int>(got), signature, kIfsSignature);
        return false;
    }
    for (int i = 1; i < 18; ++i)
    {
        trace.sendFormattedMessage("ifs-version value read :%08x", le32(words + 4 * i));
    }
    std::uint32_t const v = le32(words + 68);
    unsigned const type = v >> 28, year = (v >> 21) & 0x7F, week = (v >> 15) & 0x3F, day = (v >> 12) & 0x7,
                   patch = (v >> 8) & 0xF, sub = v & 0xFF;
    trace.sendFormattedMessage("version of IFS: type : %x year: %d week: %d, day: %d patch: %d subversion: %d", type,
                               static_cast<int>(year), static_cast<int>(week), static_cast<int>(day),
                               static_cast<int>(patch), static_cast<int>(sub));
    char text[64];
    std::snprintf(text, sizeof text, "%s_%02d_%02d_%d_%c_%c", type > 1 ? "Emerg" : "Appl", static_cast<int>(year),
                  static_cast<int>(week), static_cast<int>(day), static_cast<char>('A' + patch),
                  static_cast<char>(sub));
    version = CZyString(text);
    return true;
}

bool CVersionCollector::getIPLVersion(CZyString& version)
{
    CZyTraceScope const trace(sGetQNXInfo);
    trace.sendFormattedMessage("getIPLVersion(..) -= scanning IPL\n");
    CFlash flash;
    if (!flash.isOpen())
    {
        version = CZyString("NO IPL VERSION");
        return true;
    }
    unsigned char block[kIplBlock] = {};
    long const got = flash.readAt(kIplOffset, block, sizeof block);
    std::size_t const size = got > 0 ? static_cast<std::size_t>(got) : 0u;
    std::string values[4];
    bool found[4] = {};
    char const* const keys[4] = {"PLABEL", "DATE", "USER", "HOST"};
    for (std::size_t at = 0; at < size;)
    {
        char const* const s = reinterpret_cast<char const*>(block + at);
        std::size_t const len = strnlen(s, size - at);
        if (len == 0)
            break;
        std::string const text(s, len);
        trace.sendFormattedMessage("p=%s\n", text.c_str());
        for (int k = 0; k < 4; ++k)
        {
            std::size_t const kl = std::strlen(keys[k]);
            if (!found[k] && text.size() > kl && text.compare(0, kl, keys[k]) == 0 && text[kl] == '=')
            {
                found[k] = true;
                values[k] = text.substr(kl + 1);
            }
        }
        at += len + 1;
    }
    std::string result;
    if (found[0])
    {
        result = values[0];
    }
    else
    {
        result = "[DATE=" + (found[1] ? values[1] : "(null)") + " USER=" + (found[2] ? values[2] : "(null)") +
                 " HOST=" + (found[3] ? values[3] : "(null)") + "]";
    }
    version = CZyString(result.substr(0, MAX_VERSION).c_str());
    return true;
}

bool CVersionCollector::locateTags(unsigned char const* area, std::size_t size)
{
    CZyTraceScope const trace(sLocateTags);
    mFdl = mFdr = mFdu = NONE;
    mFdrEnd = 0;
    // A record's length is checked before the walk moves on: one below the
    // header walks in place, one past the bytes read leaves the buffer.
    auto record = [&](std::size_t at, std::size_t& length) -> bool
    {
        if (at > size || size - at < 8)
            return false;
        length = le32(area + at + 4);
        return length >= 8 && length <= size - at;
    };
    auto next = [](std::size_t at, std::size_t length) { return at + ((length + 3u) & ~std::size_t(3)); };
    std::size_t length = 0;
    if (size < 4 || !tagIs(area, ".HDG"))
    {
        trace.sendFormattedError("Wrong HDG FPGA-Tag at %p was %x expected %x", static_cast<void const*>(area),
                                 size >= 4 ? le32(area) : 0u, 0x4744482Eu);
        return false;
    }
    std::size_t at = 0, hgn = NONE, hgnLength = 0;
    bool hge = false;
    for (int i = 0; i < MAX_RECORDS && !hge; ++i)
    {
        if (!record(at, length))
            return false;
        if (tagIs(area + at, ".HGN"))
        {
            hgn = at;
            hgnLength = length;
        }
        hge = tagIs(area + at, ".HGE");
        at = next(at, length);
    }
    if (!hge || hgn == NONE)
        return false;
    std::string const count(reinterpret_cast<char const*>(area + hgn + 8),
                            strnlen(reinterpret_cast<char const*>(area + hgn + 8), hgnLength - 8));
    unsigned long const fpgas = std::strtoul(count.c_str(), nullptr, 0);
    trace.sendFormattedMessage("FOUND %d FPGAs", static_cast<int>(fpgas));
    if (fpgas > 1)
    {
        trace.sendFormattedError("FOUND too many FPGAs");
        return false;
    }
    for (int i = 0; i < MAX_RECORDS; ++i)
    {
        if (!record(at, length))
            return false;
        unsigned char const* const r = area + at;
        if (tagIs(r, ".FDL"))
            mFdl = at;
        else if (tagIs(r, ".FDR"))
        {
            mFdr = at;
            mFdrEnd = at + length;
        }
        else if (tagIs(r, ".FDU"))
            mFdu = at;
        else if (tagIs(r, ".FDE"))
            return true;
        at = next(at, length);
    }
    return false;
}

bool CVersionCollector::getFPGAVersion(std::uint64_t offset, CZyString& version)
{
    CZyTraceScope const trace(sLocateTags);
    trace.sendFormattedMessage("getFPGAVersion(..) scanning FPGA at %x\n", static_cast<unsigned>(offset));
    std::unique_ptr<unsigned char[]> const area(new (std::nothrow) unsigned char[FPGA_AREA]);
    if (!area)
    {
        trace.sendFormattedError("-= could not allocate buffer for fpga\n");
        return false;
    }
    CFlash flash;
    if (!flash.isOpen())
    {
        version = CZyString("NO FPGA VERSION");
        return true;
    }
    long const got = flash.readAt(offset, area.get(), FPGA_AREA);
    if (!locateTags(area.get(), got > 0 ? static_cast<std::size_t>(got) : 0u))
    {
        trace.sendFormattedError("locate_tags for fpga returned NULLPTR\n");
        version = CZyString("NOT READABLE");
        return true;
    }
    if (mFdr == NONE)
    {
        version = CZyString("NOT FOUND");
        return true;
    }
    char const* const text = reinterpret_cast<char const*>(area.get() + mFdr + 8);
    std::size_t const room = mFdrEnd - mFdr - 8;
    version = CZyString(std::string(text, strnlen(text, room < 127 ? room : 127)).c_str());
    return true;
}
