/*
 * Reads a text description of a disc, one key with its values a line, into a Disc, and throws
 * DiscError for what does not fit. loadDisc reads a file up to a size limit and hands its text to
 * parseDisc, which cuts each line into words and fills the Disc as it goes. Rules that join two
 * keys are checked after the last line, so the keys may come in any order.
 */
#include <mediasim/Disc.hpp>

#include <devsim/Bytes.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mediasim
{

namespace
{
const size_t kBcaMax = 188;
const unsigned kTracksMax = 99;
const size_t kFileMax = 64 * 1024;

// Base 0 takes decimal, 0x hex and leading-zero octal: "0x25700" gives 153344 and "010" gives 8.
uint64_t number(const std::string& text, uint64_t max, const std::string& what)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long const v = std::strtoull(text.c_str(), &end, 0);
    // strtoull would wrap "-1" to a huge value, hence the sign test. *end catches trailing text as
    // in "12x", and errno, cleared above, an overflow.
    if (text.empty() || text[0] == '-' || *end || errno || v > max)
        throw DiscError("bad " + what + " '" + text + "'");
    return v;
}
} // namespace

// parseDisc compares its words with these names, so changing one changes the file format too.
const char* mediumName(Medium m)
{
    switch (m)
    {
    case Medium::CdAudio:
        return "cd-audio";
    case Medium::CdData:
        return "cd-data";
    case Medium::Dvd:
        return "dvd";
    case Medium::Bd:
        return "bd";
    case Medium::Unreadable:
        return "unreadable";
    }
    return "?";
}

Disc parseDisc(const std::string& text)
{
    Disc d;
    bool haveMedium = false;
    std::istringstream in(text);
    std::string line;
    unsigned n = 0;
    while (std::getline(in, line))
    {
        // Counted before blank and comment lines are skipped, so that an error names the line an
        // editor shows.
        ++n;
        size_t const hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.empty())
            continue;
        try
        {
            // The count includes the key itself: want(4) asks for a track's three values.
            auto want = [&](size_t count)
            {
                if (w.size() != count)
                    throw DiscError("'" + w[0] + "' takes " + std::to_string(count - 1) + " value(s)");
            };
            if (w[0] == "medium")
            {
                want(2);
                static const Medium all[] = {Medium::CdAudio, Medium::CdData, Medium::Dvd, Medium::Bd,
                                             Medium::Unreadable};
                bool found = false;
                for (Medium m : all)
                    if (w[1] == mediumName(m))
                    {
                        d.medium = m;
                        found = true;
                    }
                if (!found)
                    throw DiscError("unknown medium '" + w[1] + "'");
                haveMedium = true;
            }
            else if (w[0] == "sense")
            {
                want(2);
                d.sense = uint32_t(number(w[1], 0xFFFFFF, "sense"));
                // Zero is refused here, which lets the check after the loop take a nonzero sense
                // as proof of a sense line.
                if (!((d.sense >= 0x023000 && d.sense <= 0x023002) || d.sense == 0x025700))
                    throw DiscError("sense is 0x023000 to 0x023002 or 0x025700");
            }
            else if (w[0] == "last-lba")
            {
                want(2);
                d.lastLba = uint32_t(number(w[1], UINT32_MAX, "last-lba"));
            }
            else if (w[0] == "layers")
            {
                want(2);
                d.layers = unsigned(number(w[1], 4, "layers"));
                if (d.layers == 0)
                    throw DiscError("layers is 1 to 4");
            }
            else if (w[0] == "bca")
            {
                want(2);
                devsim::Bytes b;
                if (!devsim::fromHex(w[1], b) || b.size() > kBcaMax)
                    throw DiscError("bca is up to 188 bytes of hex");
                d.bca.assign(b.begin(), b.end());
            }
            else if (w[0] == "track")
            {
                want(4);
                Track t;
                t.number = unsigned(number(w[1], kTracksMax, "track number"));
                // number() has no lower bound, so zero is caught here.
                if (t.number == 0 || d.tracks.size() >= kTracksMax)
                    throw DiscError("tracks are numbered 1 to 99");
                if (w[2] != "audio" && w[2] != "data")
                    throw DiscError("a track is audio or data");
                t.audio = w[2] == "audio";
                t.start = uint32_t(number(w[3], UINT32_MAX, "track start"));
                d.tracks.push_back(t);
            }
            else
                throw DiscError("unknown key '" + w[0] + "'");
        }
        catch (const DiscError& e)
        {
            throw DiscError("line " + std::to_string(n) + ": " + e.what());
        }
    }
    if (!haveMedium)
        throw DiscError("no medium line");
    // Both sides must agree: unreadable without a sense line fails, and so does a readable medium
    // with one.
    if ((d.medium == Medium::Unreadable) != (d.sense != 0))
        throw DiscError("an unreadable disc, and only that, has a sense line");
    return d;
}

Disc loadDisc(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw DiscError("cannot read " + path);
    // One byte over the limit is asked for, so that a file of exactly 65536 bytes passes and a
    // longer one shows itself by filling the buffer.
    std::string text(kFileMax + 1, '\0');
    f.read(&text[0], std::streamsize(text.size()));
    text.resize(size_t(f.gcount()));
    if (text.size() > kFileMax)
        throw DiscError(path + " is over 64 KiB");
    Disc d = parseDisc(text);
    d.name = path;
    return d;
}

} // namespace mediasim
