// The stack dump of the calling thread, read back from a temporary file.
#include <toolhub/toolhub_plugin.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{

// Lets the kit dump the calling thread's stack into a temporary file and takes the text apart
// again. The two dump helpers return the result code, the file's lines and one address to compare
// with: the return address searched for, or the start address where the search must fail. The
// tests rebuild addresses and words from the lines and recompute the checksums with zlib. The kit
// writes through the descriptor, so reading back also uses the descriptor, after a seek to the
// start.
struct Dump
{
    int rc = -1;
    unsigned long ret = 0;
    std::vector<std::string> lines;
};

std::vector<std::string> splitLines(const std::string& text)
{
    // A line end at the very end adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in
    // between are kept.
    std::vector<std::string> v;
    size_t p = 0;
    while (p < text.size())
    {
        size_t q = text.find('\n', p);
        if (q == std::string::npos)
            q = text.size();
        v.push_back(text.substr(p, q - p));
        p = q + 1;
    }
    return v;
}

std::string readAll(int fd)
{
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, size_t(n));
    return s;
}

// Dumps from inside a function of its own, so that its return address lies
// on the stack above the dump's frame.
__attribute__((noinline)) Dump dumpHere(void* return_address, void* caller, void* start = nullptr)
{
    Dump d;
    // Level 0 is the address this function itself returns to. It lies in the test's code only
    // because noinline keeps this a real call with a frame of its own.
    void* const ra = return_address ? return_address : __builtin_return_address(0);
    d.ret = reinterpret_cast<unsigned long>(ra);
    FILE* f = tmpfile();
    d.rc = _tbox_doStackBacktrace_file(fileno(f), caller, ra, 0, nullptr, start);
    d.lines = splitLines(readAll(fileno(f)));
    fclose(f);
    return d;
}

// A return address that no word above the marker holds: the value lives only
// in the call's argument registers and the dump's own frames below it.
__attribute__((noinline)) Dump dumpNotFound()
{
    Dump d;
    int marker = 0;
    // Here the field holds the start address of the dump, not a return address. An int may lie on
    // a 4-byte boundary, so the expected start is rounded later.
    d.ret = reinterpret_cast<unsigned long>(&marker);
    FILE* f = tmpfile();
    d.rc = _tbox_doStackBacktrace_file(fileno(f), nullptr, reinterpret_cast<void*>(0x5eed0f5eed0f5eedul), 0, nullptr,
                                       &marker);
    d.lines = splitLines(readAll(fileno(f)));
    fclose(f);
    return d;
}

uint32_t crcOfHex(const std::string& words)
{
    // "w,w,w": the words' bytes as they lie in memory
    std::vector<uint64_t> v;
    size_t p = 0;
    while (p < words.size())
    {
        // strtoull stops at the comma, so each pass reads one word. "1,2" becomes two words, and
        // the checksum runs over 16 bytes in the machine's own byte order.
        v.push_back(strtoull(words.c_str() + p, nullptr, 16));
        p = words.find(',', p);
        p = p == std::string::npos ? words.size() : p + 1;
    }
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(v.data()), uInt(v.size() * 8)));
}

} // namespace

TEST(KitStack, CallerFoundTheLineFormsAndTheirChecksums)
{
    const Dump d = dumpHere(nullptr, nullptr);
    ASSERT_EQ(0, d.rc);
    ASSERT_GE(d.lines.size(), 6u);
    char expect[128];
    snprintf(expect, sizeof expect, "[backtrace] INFO - BT in TID(%d) from ", int(syscall(SYS_gettid)));
    EXPECT_EQ(0u, d.lines[0].find(expect)) << d.lines[0];
    EXPECT_NE(std::string::npos, d.lines[0].find(": PID(" + std::to_string(getpid()) + ")"));
    EXPECT_EQ("data below is the actual callstack V2.3", d.lines[1]);
    EXPECT_EQ("usable for analysis with proper project MAP file", d.lines[2]);
    // found: no FATAL line; the header names the dump start
    ASSERT_EQ(0u, d.lines[3].find("*!B0x")) << d.lines[3];
    unsigned long start = 0, caller = 0;
    unsigned a = 0, b = 0, c = 0, crc = 0;
    ASSERT_EQ(6, sscanf(d.lines[3].c_str(), "*!B%lx,%lx,%x,%x,%x,%x*_B", &start, &caller, &a, &b, &c, &crc));
    // Without signal information the first of the three signal fields is filled with ones.
    EXPECT_EQ(0xffffffffu, a);

    // "*!C" then lines "addr:w,w,w:crc", three words a line, up to "*_C"
    ASSERT_EQ(0u, d.lines[4].find("*!C"));
    std::string all_words;
    size_t i = 4;
    unsigned long next = start;
    for (; i < d.lines.size() && d.lines[i] != "*_C"; ++i)
    {
        // The first data line shares its line with the "*!C" mark, whose three characters are cut
        // off before parsing.
        std::string l = i == 4 ? d.lines[i].substr(3) : d.lines[i];
        ASSERT_LE(l.size(), 70u + 9u) << l;
        const size_t colon = l.find(':'), last = l.rfind(':');
        ASSERT_EQ(16u, colon) << l;
        EXPECT_EQ(next, strtoul(l.substr(0, colon).c_str(), nullptr, 16));
        const std::string words = l.substr(colon + 1, last - colon - 1);
        // n words of 16 digits with commas between them take 17n - 1 characters: a full line has
        // 50, and (50 + 1) / 17 = 3.
        const size_t n = (words.size() + 1) / 17;
        EXPECT_TRUE(n == 3 || d.lines[i + 1] == "*_C") << l;
        EXPECT_EQ(crcOfHex(words), strtoul(l.substr(last + 1).c_str(), nullptr, 16)) << l;
        all_words += (all_words.empty() ? "" : ",") + words;
        // The next line must go on where this one ended, 24 bytes further after a full line, so a
        // gap or overlap in the dump fails the address check.
        next += n * 8;
    }
    // Reaching the end of the lines would mean that the closing mark is absent.
    ASSERT_LT(i, d.lines.size());
    // The checksum in the header covers the words of all lines together, without addresses or
    // separators, while each line's own checksum covers just its words.
    EXPECT_EQ(crc, crcOfHex(all_words));
    // then the shared objects of this process
    ASSERT_LT(i + 1, d.lines.size());
    EXPECT_NE(std::string::npos,
              d.lines[i + 1].find(" pid " + std::to_string(getpid()) + " has the following shared object mappings"));
}

TEST(KitStack, DumpStartsAtTheReturnAddress)
{
    // dumpHere's own return address (into this test) is the first word
    const Dump d = dumpHere(nullptr, nullptr);
    ASSERT_GE(d.lines.size(), 5u);
    const std::string first = d.lines[4].substr(3);
    // Sixteen address digits and a colon come first, so the first word starts at position 17.
    EXPECT_EQ(d.ret, strtoul(first.substr(17, 16).c_str(), nullptr, 16)) << first;
    unsigned long start = 0;
    ASSERT_EQ(1, sscanf(d.lines[3].c_str(), "*!B%lx,", &start));
    EXPECT_EQ(start, strtoul(first.substr(0, 16).c_str(), nullptr, 16));
}

TEST(KitStack, CallerNotFoundAndStartOutsideTheStack)
{
    const Dump d = dumpNotFound();
    ASSERT_GE(d.lines.size(), 5u);
    EXPECT_EQ("[backtrace] FATAL - caller function not found on stack!!!", d.lines[3]);
    unsigned long start = 0;
    ASSERT_EQ(1, sscanf(d.lines[4].c_str(), "*!B%lx,", &start));
    // Rounding goes upwards: an address ending in 0x1c gives a start ending in 0x20, so nothing
    // below the given start is dumped.
    EXPECT_EQ((d.ret + 7u) & ~7ul, start); // the start address, word-aligned

    std::vector<char> heap(64);
    FILE* f = tmpfile();
    // Heap memory is no part of the thread's stack. The call is refused before anything is
    // written, as the empty file shows.
    EXPECT_EQ(EINVAL, _tbox_doStackBacktrace_file(fileno(f), nullptr, nullptr, 0, nullptr, heap.data()));
    EXPECT_EQ("", readAll(fileno(f)));
    fclose(f);
}

TEST(KitStack, SignalHeaderAndFaultResult)
{
    // The signal information is made up and no signal is raised; passing it is enough to change
    // the result from 0 to 4.
    siginfo_t si{};
    si.si_signo = SIGSEGV;
    si.si_code = SEGV_MAPERR;
    si.si_addr = reinterpret_cast<void*>(0x1234);
    FILE* f = tmpfile();
    EXPECT_EQ(4, _tbox_doStackBacktrace_file(fileno(f), nullptr, nullptr, 0, &si, nullptr));
    const std::string text = readAll(fileno(f));
    fclose(f);
    const size_t h = text.find("*!B");
    ASSERT_NE(std::string::npos, h);
    // The extra 5 takes in the three characters of "*_B" and the two line end characters after it,
    // which come as line feed, then carriage return.
    const std::string head = text.substr(h, text.find("*_B", h) + 5 - h);
    // The fields are in hexadecimal: signal 11 appears as b, then the fault address, then the code
    // 1 for SEGV_MAPERR.
    EXPECT_NE(std::string::npos, head.find(",b,0x1234,1,")) << head;
    EXPECT_EQ("*_B\n\r", head.substr(head.size() - 5));
}

TEST(KitStack, PrefixedFormHasNoLineEnds)
{
    FILE* f = tmpfile();
    // A null return address is not found on the stack, so the FATAL text is part of the output,
    // yet the result is still 0.
    EXPECT_EQ(0, _tbox_doStackBacktrace_file_and_toolid(5, fileno(f), nullptr, nullptr, 0, nullptr, nullptr));
    const std::string text = readAll(fileno(f));
    fclose(f);
    EXPECT_EQ(0u, text.find("5 INFO - BT in TID(" + std::to_string(int(syscall(SYS_gettid))) + ") from ")) << text;
    EXPECT_EQ(std::string::npos, text.find('\n'));
    // With no line ends, the tool id opens each piece: in "*!C5 " the 5 already belongs to the
    // piece that follows the mark.
    for (const char* part : {"5 data below is the actual callstack V2.3", "5 [backtrace] FATAL - caller function",
                             "5 *!B0x", "5 *!C5 ", "5 *_C5 ", " has the following shared object mappings5   @"})
        EXPECT_NE(std::string::npos, text.find(part)) << part;
}
