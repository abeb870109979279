// Disc description files: what they give and the lines they refuse.
#include <mediasim/Disc.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using mediasim::Disc;
using mediasim::DiscError;
using mediasim::Medium;
using mediasim::parseDisc;

TEST(DiscFile, EveryKeyIsRead)
{
    Disc const d = parseDisc("# a test disc\n"
                             "medium dvd\n"
                             "\n"
                             "last-lba 0x100   # trailing comment\n"
                             "layers 2\n"
                             "bca 00a1FF\n"
                             "track 1 data 0\n"
                             "track 2 audio 4500\n");
    EXPECT_EQ(d.medium, Medium::Dvd);
    EXPECT_EQ(d.lastLba, 0x100u);
    EXPECT_EQ(d.layers, 2u);
    EXPECT_EQ(d.bca, (std::vector<uint8_t>{0x00, 0xA1, 0xFF}));
    ASSERT_EQ(d.tracks.size(), 2u);
    EXPECT_EQ(d.tracks[1].number, 2u);
    EXPECT_TRUE(d.tracks[1].audio);
    EXPECT_EQ(d.tracks[1].start, 4500u);
    Disc const u = parseDisc("medium unreadable\nsense 0x025700\n");
    EXPECT_EQ(u.medium, Medium::Unreadable);
    EXPECT_EQ(u.sense, 0x025700u);
}

TEST(DiscFile, BadLinesAreRefusedWithTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    } const cases[] = {
        {"", "no medium line"},
        {"medium tape\n", "line 1: unknown medium 'tape'"},
        {"medium dvd\ncolour red\n", "line 2: unknown key 'colour'"},
        {"medium dvd extra\n", "line 1: 'medium' takes 1 value(s)"},
        {"medium dvd\nlast-lba -1\n", "line 2: bad last-lba '-1'"},
        {"medium dvd\nlast-lba 0x100000000\n", "line 2: bad last-lba '0x100000000'"},
        {"medium dvd\nlayers 0\n", "line 2: layers is 1 to 4"},
        {"medium dvd\nlayers 5\n", "line 2: bad layers '5'"},
        {"medium dvd\nbca 0G\n", "line 2: bca is up to 188 bytes of hex"},
        {"medium dvd\nbca 000\n", "line 2: bca is up to 188 bytes of hex"},
        {"medium cd-audio\ntrack 0 audio 0\n", "line 2: tracks are numbered 1 to 99"},
        {"medium cd-audio\ntrack 100 audio 0\n", "line 2: bad track number '100'"},
        {"medium cd-audio\ntrack 1 video 0\n", "line 2: a track is audio or data"},
        {"medium unreadable\nsense 0x023A00\n", "line 2: sense is 0x023000 to 0x023002 or 0x025700"},
        {"medium unreadable\n", "an unreadable disc, and only that, has a sense line"},
        {"medium dvd\nsense 0x023000\n", "an unreadable disc, and only that, has a sense line"},
    };
    for (const Case& k : cases)
    {
        try
        {
            parseDisc(k.text);
            ADD_FAILURE() << "accepted: " << k.text;
        }
        catch (const DiscError& e)
        {
            EXPECT_STREQ(e.what(), k.error) << k.text;
        }
    }
    // A BCA of 189 bytes is one too many.
    EXPECT_THROW(parseDisc("medium dvd\nbca " + std::string(378, 'A') + "\n"), DiscError);
    EXPECT_NO_THROW(parseDisc("medium dvd\nbca " + std::string(376, 'A') + "\n"));
}

TEST(DiscFile, TheShippedDiscsLoad)
{
    std::string const dir = std::string(std::getenv("ZY_SOURCE_DIR")) + "/media/sim/discs";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int n = 0;
    while (dirent* e = readdir(d))
    {
        std::string const name = e->d_name;
        if (name.size() < 5 || name.substr(name.size() - 5) != ".disc")
            continue;
        EXPECT_NO_THROW(mediasim::loadDisc(dir + "/" + name)) << name;
        ++n;
    }
    closedir(d);
    EXPECT_GE(n, 6);
    EXPECT_THROW(mediasim::loadDisc(dir + "/none.disc"), DiscError);
}

} // namespace
