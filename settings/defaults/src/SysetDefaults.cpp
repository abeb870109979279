// Settings defaults: a table of items by id, from a file or built in; coding
// functions and adjust-block fields are resolved inside their group or block.
#include <sysetdefaults/SysetDefaults.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Longest default value accepted from a file (a page entry's u16 length).
const uint32_t kMaxSize = 0xFFFF;
const uint32_t kAdjustBlock = 0x800007F4u;

struct Item
{
    uint32_t size = 0;
    uint16_t version = 0;
    bool valid = false;
    bool hasDefault = false;
    std::vector<uint8_t> bytes;
};

using Table = std::map<uint32_t, Item>;

unsigned kindOf(uint32_t id)
{
    return id >> 30;
}

void add(Table& t, uint32_t id, uint32_t size, uint16_t version)
{
    Item& item = t[id];
    item.size = size;
    item.version = version;
    item.valid = true;
    item.hasDefault = true;
    item.bytes.assign(size, 0);
}

Table builtIn()
{
    Table t;
    add(t, kAdjustBlock, 2036, 2);
    // The coding data groups: number and coding bytes.
    static const uint32_t groups[][2] = {{1, 150}, {2, 8},   {3, 150}, {4, 76},   {5, 150}, {6, 80},   {7, 150},
                                         {8, 50},  {9, 100}, {10, 50}, {11, 132}, {12, 50}, {13, 149}, {14, 5},
                                         {15, 30}, {16, 80}, {17, 79}, {62, 1},   {63, 4}};
    for (const auto& g : groups)
        add(t, g[0], g[1], 0x0600);
    for (uint32_t n = 0; n < 30; ++n)
        add(t, 0xF0002000u + n, 8, 0); // BST00 to BST29
    static const uint32_t keys[][2] = {{0xF0004105, 1},
                                       {0xE0000005, 1},
                                       {0xF0001001, 8},
                                       {0xF0003041, 48},
                                       {0xF0003040, 96},
                                       {0xF0004107, 1},
                                       {0xF0004200, 4},
                                       {0xE0000002, 1},
                                       {0xF0004103, 1},
                                       {0xF0004104, 1},
                                       {0xF0001000, 14},
                                       {0xF0004106, 1},
                                       {0xE0000001, 1},
                                       {0xF0003042, 1},
                                       {0xE0000003, 1},
                                       {0xE0000004, 1},
                                       {0xF0003043, 1},
                                       {0xF000410A, 1},
                                       {0xF000303F, 34},
                                       {0xF0005001, 256},
                                       {0xF0004102, 2},
                                       {0xF0004202, 1},
                                       {0xF0004201, 1},
                                       {0xF0004108, 1},
                                       {0xF0004109, 1},
                                       {0xF0004001, 51},
                                       {0xF0004004, 51},
                                       {0xF0004002, 51},
                                       {0xF0004003, 51},
                                       {0xF0004005, 36},
                                       {0xF000410B, 1},
                                       {0xEFFFFF00, 2},
                                       {0xEFFFFF03, 1},
                                       {0xEFFFFF02, 4},
                                       {0xEFFFFF01, 1},
                                       {0xF0001002, 17},
                                       {0xF0004101, 1},
                                       // the test keys
                                       {0xFFFFFF00, 1},
                                       {0xFFFFFF09, 16},
                                       {0xFFFFFF0B, 3},
                                       {0xFFFFFF0A, 3},
                                       {0xFFFFFF02, 2},
                                       {0xFFFFFF03, 4},
                                       {0xFFFFFF04, 8},
                                       {0xFFFFFF01, 1},
                                       {0xFFFFFF06, 2},
                                       {0xFFFFFF07, 4},
                                       {0xFFFFFF08, 8},
                                       {0xFFFFFF05, 1}};
    for (const auto& k : keys)
        add(t, k[0], k[1], 0);
    return t;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0 || text.size() / 2 > kMaxSize)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        if (end != pair + 2)
            return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long& out)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && out <= max;
}

Table fromFile(const char* path)
{
    Table t;
    std::ifstream f(path);
    if (!f)
    {
        std::fprintf(stderr, "settings defaults: cannot read '%s', using none\n", path);
        return t;
    }
    std::string line;
    for (unsigned n = 1; std::getline(f, line); ++n)
    {
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string id, size, version, bytes, valid, extra;
        if (!(in >> id))
            continue;
        unsigned long vid = 0, vsize = 0, vversion = 0, vvalid = 0;
        Item item;
        if (!(in >> size >> version >> bytes >> valid) || (in >> extra) || !parseNumber(id, 0xFFFFFFFFul, vid) ||
            !parseNumber(size, kMaxSize, vsize) || !parseNumber(version, 0xFFFFul, vversion) ||
            !parseNumber(valid, 1, vvalid) || !parseHex(bytes, item.bytes))
        {
            std::fprintf(stderr, "settings defaults: %s:%u: bad line skipped\n", path, n);
            continue;
        }
        item.size = static_cast<uint32_t>(vsize);
        item.version = static_cast<uint16_t>(vversion);
        item.valid = vvalid == 1;
        item.hasDefault = bytes != "-";
        t[static_cast<uint32_t>(vid)] = item;
    }
    return t;
}

Table load()
{
    const char* path = std::getenv("SYSET_DEFAULTS_FILE");
    return path && *path ? fromFile(path) : builtIn();
}

Table& table()
{
    static Table t = load();
    return t;
}

// The item itself, or the part of its group or block that a function or
// field covers.
struct Resolved
{
    const Item* item = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
};

bool resolve(uint32_t id, Resolved& r)
{
    const Table& t = table();
    const auto direct = t.find(id);
    if (direct != t.end())
    {
        r.item = &direct->second;
        r.offset = 0;
        r.size = direct->second.size;
        return true;
    }
    uint32_t container = 0;
    if (kindOf(id) == 1)
    {
        container = (id >> 23) & 0x3Fu;
        r.offset = (id >> 11) & 0xFFFu;
        r.size = (id & (1u << 29)) ? (id & 0x7FFu) : 1u;
    }
    else if (kindOf(id) == 2)
    {
        container = kAdjustBlock;
        r.offset = (id >> 16) & 0x3FFFu;
        r.size = id & 0xFFFFu;
    }
    else
        return false;
    const auto whole = t.find(container);
    if (whole == t.end() || r.size == 0 || r.offset + r.size > whole->second.size)
        return false;
    r.item = &whole->second;
    return true;
}

} // namespace

extern "C"
{

    uint32_t sysetDefaults_getSizeById(uint32_t id)
    {
        Resolved r;
        return resolve(id, r) ? r.size : 0;
    }

    uint16_t sysetDefaults_getDataVersionById(uint32_t id)
    {
        Resolved r;
        return resolve(id, r) ? r.item->version : 0;
    }

    int sysetDefaults_getBuffer(uint32_t id, const uint8_t** data, uint32_t* length, uint32_t flags)
    {
        if (data == nullptr || length == nullptr || flags != 0)
            return 2;
        Resolved r;
        if (!resolve(id, r) || !r.item->hasDefault)
            return 1;
        // A direct item gives its default whatever its length; a part needs the
        // default to cover it.
        if (r.item->size == r.size && r.offset == 0)
        {
            *data = r.item->bytes.data();
            *length = static_cast<uint32_t>(r.item->bytes.size());
            return 0;
        }
        if (r.offset + r.size > r.item->bytes.size())
            return 1;
        *data = r.item->bytes.data() + r.offset;
        *length = r.size;
        return 0;
    }

    void sysetDefaults_reload(void)
    {
        table() = load();
    }

    int sysetDefaults_isValidId(uint32_t id)
    {
        Resolved r;
        return resolve(id, r) && r.item->valid ? 1 : 0;
    }

} // extern "C"
