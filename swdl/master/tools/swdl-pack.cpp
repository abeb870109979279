// swdl-pack: writes an update container stream from a manifest.
//
// Each manifest line describes one module: its module header text (the
// key=value pairs, e.g. "Name=boot;CPU=Intel;"), then three fields at the
// end of the line: "file" or "stream", the payload file ("-" for none) and
// the payload bytes per data container. Modules get ModuleIDs 1, 2, ... in
// line order; a module header carries the number of its data containers
// as Blockcnt, its data containers count 1 to that number. Empty lines and
// lines starting with '#' are skipped.
//
// Version 1: a protocol header with version byte 1, then the containers as
// they are. Version 2: a protocol header with version byte 2 and its CRC-32,
// then one zlib stream of the further containers, each with its CRC-32.
#include "SwdlPackKeys.hpp"

#include <swdl_pack/SwdlPackWriter.hpp>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using swdlpack::container;

constexpr std::uint64_t kMaxLength = 0x4000000u; // the reader's cap of one container

void usage(std::FILE* to)
{
    std::fprintf(to, "usage: swdl-pack [-p 1|2] [-o OUTPUT] [--] MANIFEST\n"
                     "       swdl-pack --genkey DIR\n"
                     "       swdl-pack --sign KEY [-o OUTPUT] [--] STREAM\n"
                     "  -p, --protocol=N  protocol version of the stream: 1 (plain) or 2 (CRC, zlib; default)\n"
                     "  -o, --output=FILE where the stream goes (default: standard output)\n"
                     "  --genkey DIR      writes a fresh tester key pair: DIR/tester-key.pem (private, 0600)\n"
                     "                    and DIR/tester-pub.pem\n"
                     "  --sign KEY        writes the signature record of the download STREAM with the private KEY\n"
                     "  -h, --help        this text\n"
                     "MANIFEST lines: <module header> file|stream <payload file or -> <bytes per container>\n");
}

struct SModule
{
    std::string header;
    int type = 0;
    std::string payloadFile;
    std::uint64_t chunk = 0;
};

bool parseManifest(std::string const& path, std::vector<SModule>& modules)
{
    std::ifstream in(path);
    if (!in)
    {
        std::fprintf(stderr, "swdl-pack: cannot read manifest %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line))
    {
        ++number;
        std::size_t const first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
        {
            continue;
        }
        // The last three fields; the header is everything before them.
        std::string rest = line.substr(0, line.find_last_not_of(" \t\r") + 1);
        std::string fields[3];
        bool ok = true;
        for (int i = 2; i >= 0 && ok; --i)
        {
            std::size_t const cut = rest.find_last_of(" \t");
            if (cut == std::string::npos)
            {
                ok = false;
                break;
            }
            fields[i] = rest.substr(cut + 1);
            rest = rest.substr(0, rest.find_last_not_of(" \t", cut) + 1);
        }
        SModule m;
        m.header = rest.substr(rest.find_first_not_of(" \t") == std::string::npos ? rest.size()
                                                                                  : rest.find_first_not_of(" \t"));
        char* end = nullptr;
        errno = 0;
        unsigned long long const chunk = ok ? std::strtoull(fields[2].c_str(), &end, 10) : 0;
        if (!ok || m.header.empty() || (fields[0] != "file" && fields[0] != "stream") || errno != 0 ||
            end == fields[2].c_str() || *end != '\0' || chunk == 0 || chunk > kMaxLength)
        {
            std::fprintf(stderr,
                         "swdl-pack: %s:%d: expected <module header> file|stream <payload> <bytes per container "
                         "1-%llu>\n",
                         path.c_str(), number, static_cast<unsigned long long>(kMaxLength));
            return false;
        }
        if (m.header.size() > kMaxLength)
        {
            std::fprintf(stderr, "swdl-pack: %s:%d: module header too long\n", path.c_str(), number);
            return false;
        }
        m.type = fields[0] == "file" ? 3 : 4;
        m.payloadFile = fields[1];
        m.chunk = chunk;
        modules.push_back(m);
    }
    if (modules.size() > 0xFFFFu)
    {
        std::fprintf(stderr, "swdl-pack: %s: more than 65535 modules\n", path.c_str());
        return false;
    }
    return true;
}

bool readFile(std::string const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "swdl-pack: cannot read payload %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The containers behind the protocol header, handed to sink one by one.
template <class Sink> bool writeModules(std::vector<SModule> const& modules, bool crc, Sink sink)
{
    unsigned id = 0;
    for (SModule const& m : modules)
    {
        ++id;
        std::string payload;
        if (m.payloadFile != "-" && !readFile(m.payloadFile, payload))
        {
            return false;
        }
        std::uint64_t const blocks = (payload.size() + m.chunk - 1) / m.chunk;
        if (blocks > 0xFFFFu)
        {
            std::fprintf(stderr, "swdl-pack: %s: more than 65535 containers; use larger ones\n", m.payloadFile.c_str());
            return false;
        }
        if (!sink(container(2, id, static_cast<unsigned>(blocks), m.header.data(), m.header.size(), crc)))
        {
            return false;
        }
        for (std::uint64_t b = 0; b < blocks; ++b)
        {
            std::size_t const at = static_cast<std::size_t>(b * m.chunk);
            std::size_t const n = static_cast<std::size_t>(std::min<std::uint64_t>(m.chunk, payload.size() - at));
            if (!sink(container(m.type, id, static_cast<unsigned>(b + 1), payload.data() + at, n, crc)))
            {
                return false;
            }
        }
    }
    return true;
}

bool put(std::FILE* out, char const* data, std::size_t n)
{
    if (n > 0 && std::fwrite(data, 1, n, out) != n)
    {
        std::fprintf(stderr, "swdl-pack: write failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool deflateInto(z_stream& z, std::FILE* out, std::string const& bytes, int flush)
{
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    char area[16384];
    int rc = Z_OK;
    do
    {
        z.next_out = reinterpret_cast<Bytef*>(area);
        z.avail_out = sizeof area;
        rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR || !put(out, area, sizeof area - z.avail_out))
        {
            return false;
        }
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    int protocol = 2;
    std::string output;
    std::string manifest;
    std::string genkeyDir;
    std::string signKey;
    bool options = true;
    for (int i = 1; i < argc; ++i)
    {
        std::string const a = argv[i];
        std::string value;
        if (options && (a == "-h" || a == "--help"))
        {
            usage(stdout);
            return 0;
        }
        if (options && a == "--")
        {
            options = false;
        }
        else if (options && (a == "--genkey" || a == "--sign"))
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "swdl-pack: option %s needs a value\n", a.c_str());
                usage(stderr);
                return 2;
            }
            (a == "--genkey" ? genkeyDir : signKey) = argv[++i];
        }
        else if (options && (a == "-p" || a == "-o"))
        {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "swdl-pack: option %s needs a value\n", a.c_str());
                usage(stderr);
                return 2;
            }
            value = argv[++i];
            if (a == "-p")
            {
                protocol = value == "1" ? 1 : value == "2" ? 2 : 0;
            }
            else
            {
                output = value;
            }
        }
        else if (options && a.compare(0, 11, "--protocol=") == 0)
        {
            value = a.substr(11);
            protocol = value == "1" ? 1 : value == "2" ? 2 : 0;
        }
        else if (options && a.compare(0, 9, "--output=") == 0)
        {
            output = a.substr(9);
        }
        else if (options && a.size() > 1 && a[0] == '-')
        {
            std::fprintf(stderr, "swdl-pack: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
        else if (manifest.empty())
        {
            manifest = a;
        }
        else
        {
            std::fprintf(stderr, "swdl-pack: only one manifest, got %s too\n", a.c_str());
            usage(stderr);
            return 2;
        }
        if (protocol == 0)
        {
            std::fprintf(stderr, "swdl-pack: protocol version must be 1 or 2\n");
            usage(stderr);
            return 2;
        }
    }
    if (!genkeyDir.empty() || !signKey.empty())
    {
        if (!genkeyDir.empty() && (!signKey.empty() || !manifest.empty() || !output.empty()))
        {
            std::fprintf(stderr, "swdl-pack: --genkey takes no other argument\n");
            usage(stderr);
            return 2;
        }
        if (!genkeyDir.empty())
        {
            return swdlpack::generateKeyPair(genkeyDir);
        }
        if (manifest.empty())
        {
            std::fprintf(stderr, "swdl-pack: --sign needs a stream\n");
            usage(stderr);
            return 2;
        }
        return swdlpack::signStream(signKey, manifest, output);
    }
    if (manifest.empty())
    {
        std::fprintf(stderr, "swdl-pack: no manifest given\n");
        usage(stderr);
        return 2;
    }
    std::vector<SModule> modules;
    if (!parseManifest(manifest, modules))
    {
        return 1;
    }
    std::FILE* out = output.empty() ? stdout : std::fopen(output.c_str(), "wb");
    if (out == nullptr)
    {
        std::fprintf(stderr, "swdl-pack: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    bool const v2 = protocol == 2;
    char const version = static_cast<char>(protocol);
    std::string const head = container(1, 0, 0, &version, 1, v2);
    bool ok = put(out, head.data(), head.size());
    if (ok && !v2)
    {
        ok = writeModules(modules, false, [out](std::string const& c) { return put(out, c.data(), c.size()); });
    }
    else if (ok)
    {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        ok = deflateInit(&z, Z_DEFAULT_COMPRESSION) == Z_OK;
        ok = ok && writeModules(modules, true,
                                [&z, out](std::string const& c) { return deflateInto(z, out, c, Z_NO_FLUSH); });
        ok = ok && deflateInto(z, out, std::string(), Z_FINISH);
        deflateEnd(&z);
    }
    if ((out != stdout ? std::fclose(out) : std::fflush(out)) != 0)
    {
        ok = false;
    }
    if (!ok)
    {
        std::fprintf(stderr, "swdl-pack: stream not written\n");
        if (!output.empty())
        {
            std::remove(output.c_str());
        }
        return 1;
    }
    return 0;
}
