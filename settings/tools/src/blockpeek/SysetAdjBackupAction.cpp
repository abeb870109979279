// blockpeek: reads the adjust block from the settings page (never writes it)
// and prints, saves or checks it. Options, actions and main.
#include "SysetAdjBackupAction.hpp"

#include "SysetAdjLog.hpp"
#include "adj_checksum.h"

#include <catalogue/CodingTreeRoot.hpp>
#include <cfgmodel/SysetMetaItemImpl.hpp>
#include <cfgpage/SysetPageGet.h>

#include <corekit/ZyAssert.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using NSysetMeta::ESysetMetaDataType;
using NSysetMeta::tSysetMetaItemPtr;
using NSysetMeta::tSysetMetaItemVector;

std::atomic<int> gStopCounter{0};
// Held by the signal thread from raising the stop until its message is out:
// a stop the main thread sees is logged before the failure it causes.
std::mutex gStopLock;

bool stopRequested()
{
    if (gStopCounter.load() == 0)
        return false;
    std::lock_guard<std::mutex> const wait(gStopLock);
    return true;
}

const char kWhite[] = " \t\r\n\f\v";

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kWhite);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::vector<std::string> splitAt(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// ---- the signal thread ----

// Every catchable asynchronous signal; faults and the two uncatchable ones
// stay with their default handling.
void waitedSignals(sigset_t& set)
{
    sigfillset(&set);
    for (int sig : {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
        sigdelset(&set, sig);
}

void* signalThread(void*)
{
    sigset_t set;
    waitedSignals(set);
    for (;;)
    {
        siginfo_t info;
        const int sig = sigwaitinfo(&set, &info);
        if (sig < 0)
        {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ADJ_ERROR("failed sigwaitinfo, errno: <%d|%s>", error, std::strerror(error));
            std::_Exit(1);
        }
        std::lock_guard<std::mutex> const logged(gStopLock);
        if (sig == SIGINT || sig == SIGTERM)
            gStopCounter.fetch_add(1);
        const char* name = sigdescr_np(sig); // thread-safe, unlike strsignal
        ADJ_INFO("got signal %d %s, %s", sig, name ? name : "", "ignored");
    }
    return nullptr;
}

// Blocked in every thread before the waiting one starts, so that it
// receives them all.
bool startSignalThread()
{
    sigset_t set;
    waitedSignals(set);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, signalThread, nullptr) != 0)
        return false;
    pthread_detach(thread);
    return true;
}

// ---- the block ----

// The reader's names, with an empty one for success.
const char* resultName(int result)
{
    if (result == SYSETPAGEGET_OK)
        return "";
    if (result > SYSETPAGEGET_OK && result <= SYSETPAGEGET_UNKNOWN)
        return SysetPageGet_resultName(result);
    ZY_ASSERT_MSG(false, "Invalid SysetPageGet_EResult value.");
    return "";
}

std::string envOr(const CZyString& given, const char* variable, const char* fallback)
{
    if (!given.isEmpty())
        return given.getBuffer();
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}

bool readBlockFromPage(const SysetAdjOptions& options, uint8_t* block)
{
    const std::string page = envOr(options.pagePath, "SYSET_PAGE", "/sysetpage");
    const std::string lock = envOr(options.lockPath, "SYSET_PAGELOCK", "/sysetpage-lock");
    const SysetPageGet_EResult attached = SysetPageGetSh_attach(page.c_str(), lock.c_str());
    if (attached != SYSETPAGEGET_OK)
    {
        ADJ_ERROR("failed attach, page: '%s', pagelock: '%s', res: %d", page.c_str(), lock.c_str(),
                  static_cast<int>(attached));
        return false;
    }
    uint16_t version = 0xFFFF;
    const SysetPageGet_EResult got = SysetPageGetSh_getDataVersion(kAdjBlockId, &version);
    if (got != SYSETPAGEGET_OK)
    {
        ADJ_ERROR("failed get adjust version, page: '%s', pagelock: '%s', res: %s", page.c_str(), lock.c_str(),
                  resultName(got));
        return false;
    }
    uint32_t length = 0;
    if (SysetPageGetSh_getBuffer(kAdjBlockId, version, block, kAdjBlockSize, &length) != SYSETPAGEGET_OK)
        return false;
    if (length != kAdjBlockSize)
    {
        ZY_ASSERT_MSG(false, "adjBlockLen is wrong");
        return false;
    }
    return true;
}

const uint32_t kAdjMinFileSize = 13u;

// The rest of the buffer past a short file stays zero.
bool readBlockFromFile(const std::string& path, uint8_t* block)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        const int error = errno;
        ADJ_ERROR("failed to get '%s' status, errno: <%d|%s>", path.c_str(), error, std::strerror(error));
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        ADJ_ERROR("'%s' is not a regular file, reading skipped", path.c_str());
        return false;
    }
    if (st.st_size < static_cast<off_t>(kAdjMinFileSize))
    {
        ADJ_ERROR("'%s' file size is less than minimum valid size: %u, reading skipped", path.c_str(), kAdjMinFileSize);
        return false;
    }
    std::memset(block, 0, kAdjBlockSize);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    int error = errno;
    if (fd >= 0)
    {
        while (got < kAdjBlockSize)
        {
            const ssize_t n = ::read(fd, block + got, kAdjBlockSize - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                error = n < 0 ? errno : 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    else
        error = errno;
    if (got < kAdjMinFileSize)
    {
        ADJ_ERROR("failed to read file '%s', errno: <%d|%s>", path.c_str(), error, std::strerror(error));
        return false;
    }
    return true;
}

bool readBlock(const SysetAdjOptions& options, uint8_t* block)
{
    return options.filePath.isEmpty() ? readBlockFromPage(options, block)
                                      : readBlockFromFile(options.filePath.getBuffer(), block);
}

// ---- printing ----

void printHex(const uint8_t* block)
{
    for (uint32_t at = 0; at < kAdjBlockSize; at += 32)
    {
        std::printf("%08X: ", at);
        for (uint32_t i = at; i < at + 32 && i < kAdjBlockSize; ++i)
            std::printf("%02X", block[i]);
        std::printf("\n");
    }
}

void printField(const char* name, const uint8_t* block, uint32_t start, uint32_t elementSize, uint32_t count, bool big)
{
    std::printf("%s=", name);
    for (uint32_t e = 0; e < count; ++e)
    {
        const uint8_t* element = block + start + e * elementSize;
        for (uint32_t i = 0; i < elementSize; ++i)
            std::printf("%02X", element[big ? elementSize - 1 - i : i]);
    }
    std::printf("\n");
}

uint32_t elementSizeOf(ESysetMetaDataType type)
{
    switch (type)
    {
    case ESysetMetaDataType::Int8:
    case ESysetMetaDataType::UInt8:
        return 1;
    case ESysetMetaDataType::Int16:
    case ESysetMetaDataType::UInt16:
        return 2;
    case ESysetMetaDataType::Int32:
    case ESysetMetaDataType::UInt32:
        return 4;
    case ESysetMetaDataType::Int64:
    case ESysetMetaDataType::UInt64:
        return 8;
    default:
        ZY_ASSERT_MSG(false, "Unsupported NSysetMeta::ESysetMetaDataType value.");
        return 0;
    }
}

void printDescNode(const AdjDescNode& node, const uint8_t* block, bool big)
{
    printField(node.fullName.getBuffer(), block, node.address, node.type.elementSize, node.type.count, big);
}

void printTreeNode(const NSysetMeta::CSysetMetaItemImpl& node, const uint8_t* block, bool big)
{
    const uint32_t size = elementSizeOf(node.getDataType());
    const uint32_t start = (node.getItemId() >> 16) & 0x3FFFu;
    const uint32_t count = size == 0 ? 0 : node.getValueLength() / size;
    if (size == 0 || start + uint64_t(size) * count > kAdjBlockSize)
        return;
    printField(node.getName().getBuffer(), block, start, size, count, big);
}

bool isAdjNode(const tSysetMetaItemPtr& node)
{
    return node->getItemType() == NSysetMeta::ESysetMetaItemType::AdjNode;
}

// ---- the description file ----

const uint32_t kAdjFirstField = 12u;

bool isHex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

bool typeSize(const std::string& name, uint32_t& size)
{
    static const struct
    {
        const char* name;
        uint32_t size;
    } types[] = {{"INT8", 1},  {"UINT8", 1},  {"INT16", 2}, {"UINT16", 2},
                 {"INT32", 4}, {"UINT32", 4}, {"INT64", 8}, {"UINT64", 8}};
    for (const auto& t : types)
        if (name == t.name)
        {
            size = t.size;
            return true;
        }
    return false;
}

// One field line, split; false for a wrong format.
bool parseDescLine(const std::vector<std::string>& columns, AdjDescNode& node)
{
    if (columns.size() < 8)
        return false;
    std::vector<std::string> c;
    for (const std::string& col : columns)
        c.push_back(trimmed(col));
    if (c[0].size() != 8 || !isHex(c[0]))
        return false;
    const unsigned long address = std::strtoul(c[0].c_str(), nullptr, 16);
    if (address < kAdjFirstField || address > kAdjBlockSize - 1)
        return false;
    const std::string fullName = c[1] + "." + c[2];
    if (!isAdjFullName(fullName.c_str()))
        return false;
    uint32_t size = 0;
    if (!typeSize(c[3], size))
        return false;
    if (c[4].empty() || c[4].find_first_not_of("0123456789") != std::string::npos || c[4].size() > 10)
        return false;
    const uint64_t count = std::strtoull(c[4].c_str(), nullptr, 10);
    const uint64_t length = count * size;
    if (address + length > kAdjBlockSize)
        return false;
    for (int i = 5; i < 8; ++i)
        if (!isHex(c[i]) || c[i].size() != 2 * length)
            return false;
    node.address = static_cast<uint32_t>(address);
    node.fullName = fullName.c_str();
    node.type.name = c[3].c_str();
    node.type.elementSize = size;
    node.type.count = static_cast<uint32_t>(count);
    node.value = c[5].c_str();
    return true;
}

std::vector<std::string> splitColumns(const std::string& line)
{
    std::vector<std::string> columns;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos)
    {
        const std::size_t end = line.find_first_of(" \t", at);
        columns.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return columns;
}

bool readDescription(const char* path, tAdjDescNodes& result)
{
    struct stat st;
    if (::stat(path, &st) != 0)
    {
        const int error = errno;
        ADJ_ERROR("config: failed to get file status '%s', errno: <%d|%s>", path, error, std::strerror(error));
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        ADJ_ERROR("config: '%s' is not a regular file", path);
        return false;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        ADJ_ERROR("config: failed to open '%s', errno: <%d|%s>", path, error, std::strerror(error));
        return false;
    }
    tAdjDescNodes nodes(150);
    bool ok = true;
    long long lineStart = 0;
    long long pos = 0;
    unsigned lineNumber = 0;
    for (;;)
    {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0)
        {
            const int error = errno;
            ADJ_ERROR("config: failed to read 1 byte from '%s' at pos: %lld, errno: <%d|%s>", path, pos, error,
                      std::strerror(error));
            ok = false;
            break;
        }
        if (n == 0)
            break; // a last line without newline is not read
        ++pos;
        if (c != '\n')
            continue;
        ++lineNumber;
        const long long length = pos - 1 - lineStart;
        std::string line(static_cast<std::size_t>(length), '\0');
        if (::lseek(fd, lineStart, SEEK_SET) != lineStart)
        {
            const int error = errno;
            ADJ_ERROR("config: failed seek '%s' for pos: %lld, errno: <%d|%s>", path, lineStart, error,
                      std::strerror(error));
            ok = false;
            break;
        }
        if (length > 0 && ::read(fd, &line[0], line.size()) != static_cast<ssize_t>(line.size()))
        {
            const int error = errno;
            ADJ_ERROR("config: failed read %d bytes from '%s' at pos: %lld, errno: <%d|%s>", static_cast<int>(length),
                      path, lineStart, error, std::strerror(error));
            ok = false;
            break;
        }
        char newline = 0;
        if (::read(fd, &newline, 1) != 1)
        {
            const int error = errno;
            ADJ_ERROR("config: failed to read 1 byte from '%s' at pos: %lld, errno: <%d|%s>", path, pos - 1, error,
                      std::strerror(error));
            ok = false;
            break;
        }
        lineStart = pos;
        if (line.empty())
            continue;
        const std::string text = trimmed(line);
        if (text.compare(0, 7, "Address") == 0 || text.compare(0, 1, "#") == 0)
            continue;
        AdjDescNode node;
        if (!parseDescLine(splitColumns(text), node))
        {
            ADJ_ERROR("config: wrong format '%s', stopped parsing at line: %u", path, lineNumber);
            ok = false;
            break;
        }
        if (!nodes.insert(node))
        {
            ADJ_ERROR("config: adjust node duplication found '%s', stopped parsing at line: %u", path, lineNumber);
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    if (nodes.empty())
    {
        ADJ_ERROR("config: no adjust node description found in '%s'", path);
        return false;
    }
    ADJ_INFO("config: '%s' successfully parsed, %d adjust nodes found", path, static_cast<int>(nodes.size()));
    result = nodes;
    return true;
}
} // namespace

// ---- the actions ----

bool CSysetAdjConfigAction::run(SysetAdjOptions& options)
{
    return readDescription(options.configPath.getBuffer(), options.nodes);
}

bool CSysetAdjDumpAction::run(SysetAdjOptions& options)
{
    const char* text = getSysetAdjActionText(options.action);
    uint8_t block[kAdjBlockSize] = {};
    if (!readBlockFromPage(options, block))
        return false;
    if (options.action == eAdjDump && options.dumpMode == 1)
    {
        printHex(block);
        return true;
    }
    const bool big = options.endianness != 2;
    const bool described = !options.nodes.empty();
    tSysetMetaItemVector treeNodes;
    if (!described)
    {
        const tSysetMetaItemPtr root = NSysetMeta::buildCodingTreeRoot();
        tSysetMetaItemPtr adjust;
        if (!root.isNull() && root->getChild(kAdjBlockId, adjust) && !adjust.isNull())
            adjust->selectChildren(NSysetMeta::ESysetMetaSearchType::Subtree,
                                   NSysetMeta::CSysetMetaItemTypes(NSysetMeta::ESysetMetaItemType::AdjNode), treeNodes);
        if (treeNodes.empty())
        {
            ADJ_ERROR("%s: adjust configuration not found", text);
            return false;
        }
    }
    const unsigned stored = block[8];
    if (options.action == eAdjDump)
    {
        if (described)
        {
            for (const AdjDescNode& node : options.nodes)
                printDescNode(node, block, big);
            return true;
        }
        if (stored != kAdjBuiltVersion)
        {
            ADJ_WARNING("%s: version mismatch, compiled/stored: %u/%u, HEX dump will be provided", text,
                        static_cast<unsigned>(kAdjBuiltVersion), stored);
            printHex(block);
            return true;
        }
        for (const tSysetMetaItemPtr& node : treeNodes)
            ZY_ASSERT(isAdjNode(node));
        std::stable_sort(treeNodes.begin(), treeNodes.end(),
                         [](const tSysetMetaItemPtr& a, const tSysetMetaItemPtr& b)
                         { return a->getItemId() < b->getItemId(); });
        for (const tSysetMetaItemPtr& node : treeNodes)
            if (isAdjNode(node))
                printTreeNode(*node, block, big);
        return true;
    }
    if (!described && stored != kAdjBuiltVersion)
    {
        ADJ_ERROR("%s: version mismatch, compiled/stored: %u/%u", text, static_cast<unsigned>(kAdjBuiltVersion),
                  stored);
        return false;
    }
    for (const CZyString& name : options.names)
    {
        bool found = false;
        if (described)
        {
            for (const AdjDescNode& node : options.nodes)
                if (node.fullName == name)
                {
                    printDescNode(node, block, big);
                    found = true;
                    break;
                }
        }
        else
        {
            for (const tSysetMetaItemPtr& node : treeNodes)
                if (node->getName() == name)
                {
                    printTreeNode(*node, block, big);
                    found = true;
                    break;
                }
        }
        if (!found)
            ADJ_WARNING("%s: %s invalid node name, will be ignored", text, name.getBuffer());
    }
    return true;
}

bool CSysetAdjBackupAction::run(SysetAdjOptions& options)
{
    uint8_t block[kAdjBlockSize] = {};
    if (!readBlockFromPage(options, block))
        return false;
    const char* path = options.filePath.getBuffer();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        const int error = errno;
        ADJ_ERROR("failed to open '%s', errno: <%d|%s>", path, error, std::strerror(error));
        return false;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < kAdjBlockSize)
    {
        const ssize_t n = ::write(fd, block + done, kAdjBlockSize - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && done == kAdjBlockSize)
    {
        error = errno;
        done = 0;
    }
    if (done != kAdjBlockSize)
    {
        ADJ_ERROR("failed to write %u bytes to '%s', errno: <%d|%s>", kAdjBlockSize, path, error, std::strerror(error));
        return false;
    }
    ADJ_INFO("backup: %s data block successfully saved to '%s'", "SysetPage", path);
    return true;
}

bool CSysetAdjCheckAction::run(SysetAdjOptions& options)
{
    const char* text = getSysetAdjActionText(options.action);
    uint8_t block[kAdjBlockSize] = {};
    if (!readBlock(options, block))
        return false;
    uint32_t stored = 0;
    uint32_t computed = 0;
    int res = adj_peek_stored_checksum(block, sizeof block, &stored);
    if (res != 0)
    {
        ADJ_ERROR("%s: CRC getting failed, res: %d", text, res);
        return false;
    }
    res = adj_peek_computed_checksum(block, sizeof block, &computed);
    if (res != 0)
    {
        ADJ_ERROR("%s: CRC calculation failed, res: %d", text, res);
        return false;
    }
    if (stored == computed)
    {
        ADJ_INFO("%s: stored CRC: %08X, calculated CRC: %08X", text, stored, computed);
        return true;
    }
    ADJ_WARNING("%s: stored CRC: %08X, calculated CRC: %08X", text, stored, computed);
    return false;
}

bool CSysetAdjGetVerAction::run(SysetAdjOptions& options)
{
    uint8_t block[kAdjBlockSize] = {};
    if (!readBlock(options, block))
        return false;
    std::printf("Compiled version: %hu, stored version: %u\n", kAdjBuiltVersion, static_cast<unsigned>(block[8]));
    return true;
}

// ---- the command line ----

namespace
{
enum EOptionResult
{
    eAccepted = 0,
    eNotSupported = 1,
    eNoValue = 3,
    eWrongFormat = 4,
    eInvalid = 5,
    eDuplicated = 6
};

const char* const kOptionNames[] = {"--help",   "--log",    "--loglevel", "--endianness", "--config",   "--dump",
                                    "--backup", "--getver", "--get",      "--check",      "--pagelock", "--page"};

// The option the argument names, or -1; value set when one follows "=".
int matchOption(const char* arg, bool& hasValue, std::string& value)
{
    for (int i = 0; i < static_cast<int>(sizeof kOptionNames / sizeof kOptionNames[0]); ++i)
    {
        const std::size_t n = std::strlen(kOptionNames[i]);
        if (std::strncmp(arg, kOptionNames[i], n) != 0 || (arg[n] != '=' && arg[n] != '\0'))
            continue;
        hasValue = arg[n] == '=' && arg[n + 1] != '\0';
        value = hasValue ? arg + n + 1 : "";
        return i;
    }
    return -1;
}

bool isHelp(const char* arg)
{
    bool hasValue = false;
    std::string value;
    return std::strcmp(arg, "-h") == 0 || matchOption(arg, hasValue, value) == 0;
}

// A comma-separated list of known items OR-ed into bits.
EOptionResult itemBits(const std::string& value, const char* const* names, const int* bits, int count, int& out)
{
    out = 0;
    for (const std::string& raw : splitAt(value, ','))
    {
        const std::string item = trimmed(raw);
        if (item.empty())
            return eWrongFormat;
        int i = 0;
        while (i < count && item != names[i])
            ++i;
        if (i == count)
            return eInvalid;
        out |= bits[i];
    }
    return eAccepted;
}

EOptionResult takePath(bool hasValue, const std::string& value, CZyString& path)
{
    if (!path.isEmpty())
        return eDuplicated;
    if (!hasValue)
        return eNoValue;
    const std::string p = trimmed(value);
    if (p.empty())
        return eInvalid;
    path = p.c_str();
    return eAccepted;
}

EOptionResult takeAction(SysetAdjOptions& o, ESysetAdjAction action)
{
    if (o.action != eAdjUndefined)
        return eDuplicated;
    o.action = action;
    return eAccepted;
}

EOptionResult parseOption(int option, bool hasValue, const std::string& value, SysetAdjOptions& o)
{
    switch (option)
    {
    case 0:
        o.help = true;
        return eAccepted;
    case 1:
    {
        if (o.logTypes != 0)
            return eDuplicated;
        if (!hasValue)
            return eNoValue;
        static const char* const names[] = {"slog", "stdout"};
        static const int bits[] = {CSysetAdjLog::eSyslog, CSysetAdjLog::eStderr};
        return itemBits(value, names, bits, 2, o.logTypes);
    }
    case 2:
    {
        if (o.logLevelMask != 0)
            return eDuplicated;
        if (!hasValue)
            return eNoValue;
        const std::vector<std::string> items = splitAt(value, ',');
        if (items.size() == 1 && trimmed(items[0]) == "none")
        {
            o.logLevelMask = -1;
            return eAccepted;
        }
        static const char* const names[] = {"warning", "error", "info"};
        static const int bits[] = {CSysetAdjLog::eWarning, CSysetAdjLog::eError, CSysetAdjLog::eInfo};
        return itemBits(value, names, bits, 3, o.logLevelMask); // "none" among others is unknown
    }
    case 3:
    {
        if (o.endianness != 0)
            return eDuplicated;
        if (!hasValue)
            return eNoValue;
        const std::string v = trimmed(value);
        if (v != "big" && v != "little")
            return eInvalid;
        o.endianness = v == "big" ? 1 : 2;
        return eAccepted;
    }
    case 4:
        return takePath(hasValue, value, o.configPath);
    case 5:
    {
        if (o.action != eAdjUndefined)
            return eDuplicated;
        if (hasValue)
        {
            const std::string v = trimmed(value);
            if (v != "hex" && v != "verbose")
                return eInvalid;
            o.dumpMode = v == "hex" ? 1 : 2;
        }
        return takeAction(o, eAdjDump);
    }
    case 6:
        if (o.action != eAdjUndefined)
            return eDuplicated;
        if (!hasValue)
            return eNoValue;
        if (trimmed(value).empty())
            return eInvalid;
        o.filePath = trimmed(value).c_str();
        return takeAction(o, eAdjBackup);
    case 7:
    case 9:
        if (o.action != eAdjUndefined)
            return eDuplicated;
        if (hasValue)
        {
            if (trimmed(value).empty())
                return eInvalid;
            o.filePath = trimmed(value).c_str();
        }
        return takeAction(o, option == 7 ? eAdjGetVer : eAdjCheck);
    case 8:
    {
        if (o.action != eAdjUndefined)
            return eDuplicated;
        if (!hasValue)
            return eNoValue;
        TZyVector<CZyString> names;
        for (const std::string& raw : splitAt(value, ','))
        {
            const std::string name = trimmed(raw);
            if (name.empty())
                return eWrongFormat;
            if (!isAdjFullName(name.c_str()))
                return eInvalid;
            names.push_back(CZyString(name.c_str()));
        }
        o.names = names;
        return takeAction(o, eAdjGet);
    }
    case 10:
        return takePath(hasValue, value, o.lockPath);
    case 11:
        return takePath(hasValue, value, o.pagePath);
    default:
        return eNotSupported;
    }
}

void usage()
{
    std::printf("blockpeek - read the adjust block from the settings page (read-only)\n"
                "\n"
                "  --help, -h                 this text\n"
                "  --log=slog[,stdout]        where messages go: slog the system log, stdout standard error\n"
                "                             (default: both)\n"
                "  --loglevel=warning[,error][,info] | none\n"
                "                             which messages are written (default: all three)\n"
                "  --endianness=big|little    order of the bytes of multi-byte fields in the output (default: big)\n"
                "  --config=<file>            description file naming the fields; without it the fields of the\n"
                "                             settings metadata are used\n"
                "  --dump[=hex|verbose]       print all fields (verbose, default) or a hex dump of the block\n"
                "  --get=<name>[,<name>...]   print the named fields, e.g. --get=E2P.ProdLogistic.Serial\n"
                "  --backup=<file>            save the block to the file\n"
                "  --check[=<file>]           verify the checksum of the block in the page or in the file\n"
                "  --getver[=<file>]          print the layout version of the block in the page or in the file\n"
                "  --page=<name>              settings page (default: $SYSET_PAGE, else /sysetpage)\n"
                "  --pagelock=<name>          its access object (default: $SYSET_PAGELOCK, else /sysetpage-lock)\n"
                "\n"
                "Examples: blockpeek --dump=hex\n"
                "          blockpeek --config=/etc/adjust.txt --get=E2P.ProdLogistic.Serial --endianness=little\n");
}

int commandLineError(const char* text, const char* what)
{
    std::fprintf(stderr, "%s: ", kAdjProgramName);
    std::fprintf(stderr, text, what);
    std::fprintf(stderr, "\n%s: Use option '%s' for detailed information.\n", kAdjProgramName, "--help");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (!startSignalThread())
    {
        std::fprintf(stderr, "%s: cannot start the signal thread\n", kAdjProgramName);
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (isHelp(argv[i]))
        {
            usage();
            return 0;
        }
    SysetAdjOptions options;
    for (int i = 1; i < argc; ++i)
    {
        bool hasValue = false;
        std::string value;
        const int option = matchOption(argv[i], hasValue, value);
        const EOptionResult res = option < 0 ? eNotSupported : parseOption(option, hasValue, value, options);
        switch (res)
        {
        case eAccepted:
            continue;
        case eNotSupported:
            return commandLineError("'%s' option not supported.", argv[i]);
        case eNoValue:
            return commandLineError("'%s' option requires value(s).", kOptionNames[option]);
        case eWrongFormat:
            return commandLineError("'%s' option value(s) in wrong format.", kOptionNames[option]);
        case eInvalid:
            return commandLineError("'%s' option value(s) invalid.", kOptionNames[option]);
        case eDuplicated:
            return commandLineError("'%s' option duplications forbidden.", kOptionNames[option]);
        }
    }
    if (options.action == eAdjUndefined)
    {
        std::fprintf(stderr, "%s: Too few options, action cannot be identified.\n", kAdjProgramName);
        std::fprintf(stderr, "%s: Use option '%s' for detailed information.\n", kAdjProgramName, "--help");
        return 1;
    }
    if (options.endianness == 0)
        options.endianness = 1;
    if (options.logTypes != 0)
        CSysetAdjLog::setTypes(options.logTypes);
    if (options.logLevelMask != 0)
        CSysetAdjLog::setLevelMask(options.logLevelMask);

    std::vector<CSysetAdjAction*> actions;
    if (!options.configPath.isEmpty() && (options.action == eAdjGet || options.action == eAdjSet ||
                                          (options.action == eAdjDump && options.dumpMode == 2)))
        actions.push_back(new CSysetAdjConfigAction);
    switch (options.action)
    {
    case eAdjDump:
    case eAdjGet:
        actions.push_back(new CSysetAdjDumpAction);
        break;
    case eAdjBackup:
        actions.push_back(new CSysetAdjBackupAction);
        break;
    case eAdjCheck:
        actions.push_back(new CSysetAdjCheckAction);
        break;
    case eAdjGetVer:
        actions.push_back(new CSysetAdjGetVerAction);
        break;
    default:
        ZY_ASSERT_MSG(false, "Undefined action.");
        break;
    }
    bool ok = !actions.empty();
    for (CSysetAdjAction* action : actions)
    {
        if (ok && !stopRequested())
            ok = action->run(options);
        else
            ok = false;
        delete action;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", ok ? "SUCCESS" : "FAILURE");
    return ok ? 0 : 1;
}
