// Image buffers and the PNG, TGA and BMP forms, against fixed vectors.
#include "PngRead.hpp"

#include <communication/Image.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using communication::BmpHeader;
using communication::FileType;
using communication::Image;
using communication::TgaHeader;

namespace
{

// What a writer put into a temporary file.
template <typename Write> std::vector<uint8_t> written(Write write)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(nullptr, f);
    // The function returns a value, so the fatal ASSERT macros, which return void, cannot be used;
    // a failed tmpfile is recorded above and ends in an empty vector.
    if (!f)
        return {};
    EXPECT_TRUE(write(f));
    std::fflush(f);
    // The writer leaves the position at the end of what it wrote, so ftell gives the length. A
    // writer that seeks back would have its output cut short here.
    std::vector<uint8_t> out(size_t(std::ftell(f)));
    std::rewind(f);
    EXPECT_EQ(out.size(), std::fread(out.data(), 1, out.size(), f));
    std::fclose(f);
    return out;
}

FILE* fileOf(const std::vector<uint8_t>& bytes)
{
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Builds the 18 bytes of an uncompressed true-colour header (image type 2). Width and height are
// stored low byte first, so a width of 4 becomes 4, 0; no pixels follow unless the caller appends
// them.
std::vector<uint8_t> tgaHeader(uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor = 0)
{
    return {0,     0,         2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
            depth, descriptor};
}

} // namespace

TEST(Image, FileTypeIsTheExactLowerCaseExtension)
{
    // Type 0 means no match. The match needs the dot, so "png" and "apng" give 0, while ".png"
    // counts although nothing stands before the dot.
    const struct
    {
        const char* name;
        int type;
    } cases[] = {{"a.png", 3}, {"a.PNG", 0},  {"png", 0},  {"x.bmp", 1}, {"dir/y.tga", 2},
                 {".png", 3},  {"a.pngx", 0}, {"apng", 0}, {nullptr, 0}, {"a.jpg", 0}};
    for (const auto& c : cases)
    {
        FileType t;
        t = c.name;
        EXPECT_EQ(c.type, int(t)) << (c.name ? c.name : "(null)");
    }
}

TEST(Image, UncompressedPngOfOnePixelIsTheFixedFile)
{
    uint8_t px[4] = {0x11, 0x22, 0x33, 0x44};
    Image image(1, 1, 4, 4, Image::LAYOUT_BGRA, px); // no exchange in this form
    // The IDAT length is 2 + 5 + 5 + 4 = 16. In the stored block, 0xfffa is the complement of the
    // length 5. Adler-32 runs over the filter byte and the pixel: the low half is 1 + 17 + 34 + 51
    // + 68 = 171 = 0xab, and the high half sums the running values 1, 19, 71, 174, 345 = 0x159.
    const std::vector<uint8_t> expected = {
        0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A,                                     // signature
        0,    0,    0,    13,   'I',  'H',  'D',  'R',  0,    0,    0,    1,    0, 0, 0, 1, // IHDR: 1 x 1
        8,    6,    0,    0,    0,    0x1f, 0x15, 0xc4, 0x89,                               // depth 8, RGBA; CRC
        0,    0,    0,    16,   'I',  'D',  'A',  'T',                                      // IDAT of 16
        0x08, 0x1d,                                                                         // zlib header
        0x01, 0x05, 0x00, 0xfa, 0xff,                                                       // final stored block of 5
        0x00, 0x11, 0x22, 0x33, 0x44,                                                       // filter byte, the pixel
        0x01, 0x59, 0x00, 0xab,                                                             // Adler-32
        0x96, 0x3e, 0x78, 0x47,                                                             // CRC
        0,    0,    0,    0,    'I',  'E',  'N',  'D',  0xae, 0x42, 0x60, 0x82,
    };
    EXPECT_EQ(expected, written([&](FILE* f) { return image.saveUncompressedPng(f); }));
    // An image without pixels has to report failure through the return value.
    Image empty;
    FILE* f = std::tmpfile();
    EXPECT_FALSE(empty.saveUncompressedPng(f));
    std::fclose(f);
}

TEST(Image, CompressedPaletteImageInflatesToItsRows)
{
    communication::Palette palette;
    for (int i = 0; i < 256; ++i)
        palette[uint32_t(i)][0] = uint8_t(i), palette[uint32_t(i)][1] = uint8_t(255 - i), palette[uint32_t(i)][2] = 7;
    // A palette image holds one byte per pixel and its rows are not padded here, so the six bytes
    // below can be copied in one piece.
    Image image(3, 2, &palette);
    ASSERT_EQ(3u, image.stride());
    const uint8_t rows[6] = {1, 2, 3, 250, 251, 252};
    std::memcpy(image.data(), rows, 6);
    const auto cs = pngread::chunks(written([&](FILE* f) { return image.savePng(f); }));
    ASSERT_EQ(4u, cs.size());
    EXPECT_EQ("IHDR", cs[0].type);
    EXPECT_EQ(3, cs[0].data[9]) << "palette colour type";
    EXPECT_EQ("PLTE", cs[1].type);
    ASSERT_EQ(768u, cs[1].data.size());
    EXPECT_EQ(0, std::memcmp(palette.data(), cs[1].data.data(), 768));
    EXPECT_EQ("IDAT", cs[2].type);
    EXPECT_EQ("IEND", cs[3].type);
    for (const auto& c : cs)
        EXPECT_TRUE(c.crcOk) << c.type;
    // PNG puts a filter byte before every row; 0 means the row is stored as it is, so the indices
    // appear unchanged.
    const std::vector<uint8_t> expected = {0, 1, 2, 3, 0, 250, 251, 252};
    EXPECT_EQ(expected, pngread::inflated(cs));
}

TEST(Image, RowsAreWidthTimesPixelBytesWhateverTheStride)
{
    // Two RGBA pixels per row in rows of 12 bytes; layout 2 is written back
    // in PNG order by the compressed writer only.
    std::vector<uint8_t> px = {1, 2,  3,  4,  5,  6,  7,  8,  0xee, 0xee, 0xee, 0xee,
                               9, 10, 11, 12, 13, 14, 15, 16, 0xee, 0xee, 0xee, 0xee};
    // The image works on the caller's memory: 8 bytes of pixels in a stride of 12. The 0xee
    // padding must not turn up in either output.
    Image bgra(2, 2, 12, 4, Image::LAYOUT_BGRA, px.data());
    const std::vector<uint8_t> swapped = {0, 3, 2, 1, 4, 7, 6, 5, 8, 0, 11, 10, 9, 12, 15, 14, 13, 16};
    EXPECT_EQ(swapped, pngread::inflated(pngread::chunks(written([&](FILE* f) { return bgra.savePng(f); }))));
    const std::vector<uint8_t> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(plain, pngread::inflated(pngread::chunks(written([&](FILE* f) { return bgra.saveUncompressedPng(f); }))));
    // Checked after both writers have run. Had the compressed writer exchanged red and blue in
    // place, these bytes would now read 3, 2, 1, 4.
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), std::vector<uint8_t>({1, 2, 3, 4}))
        << "the caller's pixels stay as they were";
}

TEST(Image, WideRowsAreSplitIntoStoredBlocks)
{
    // 17 500 RGBA pixels: a row of 70 000 bytes and its filter byte.
    Image image(17500, 1, 4);
    ASSERT_NE(nullptr, image.data());
    // The pattern repeats after 256 bytes, so a block that starts one byte too early or too late
    // shows up in the comparison at the end.
    for (uint32_t i = 0; i < image.size(); ++i)
        image.data()[i] = uint8_t(i * 7);
    const auto cs = pngread::chunks(written([&](FILE* f) { return image.saveUncompressedPng(f); }));
    // The split is made inside the deflate stream: there is still a single IDAT between IHDR and
    // IEND.
    ASSERT_EQ(3u, cs.size());
    const std::vector<uint8_t>& z = cs[1].data;
    // A stored block has a 16-bit length and so holds at most 65535 bytes; the 70001 bytes need a
    // second block of 4466. The rest is the zlib header (2), two block headers (5 each) and the
    // Adler-32 (4).
    ASSERT_EQ(2u + 5 + 65535 + 5 + 4466 + 4, z.size());
    EXPECT_TRUE(cs[1].crcOk);
    const uint8_t first[5] = {0x00, 0xff, 0xff, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(first, &z[2], 5));
    // 4466 is 0x1172, low byte first, followed by its complement 0xee8d. The leading 1 marks the
    // last block.
    const uint8_t second[5] = {0x01, 0x72, 0x11, 0x8d, 0xee}; // 4466, final
    EXPECT_EQ(0, std::memcmp(second, &z[2 + 5 + 65535], 5));
    const std::vector<uint8_t> rows = pngread::inflated(cs);
    ASSERT_EQ(70001u, rows.size());
    EXPECT_EQ(0, rows[0]);
    EXPECT_EQ(0, std::memcmp(image.data(), &rows[1], 70000));
}

TEST(Image, BmpHeaderIsTheFixedFormWithTheHeightNegated)
{
    BmpHeader h;
    h.width = 0x280;
    h.height = 0x1e0;
    h.fileSize = 0x12c036;
    // A writable array, since mkstemp replaces the X characters in place.
    char path[] = "/tmp/bmpXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The name goes at once and the open descriptor keeps the file alive, so no file stays behind
    // when an assertion below ends the test early.
    unlink(path);
    ASSERT_TRUE(h.write(fd));
    // The write changes the object itself: the height stays negated afterwards, as 0xfffffe20 for
    // 480. In a BMP a negative height means that the top row comes first.
    EXPECT_EQ(uint32_t(-0x1e0), h.height);
    uint8_t b[60] = {};
    // The buffer is larger than the header, so a write of more than 54 bytes would be noticed.
    // pread takes its own offset and does not depend on where the write ended.
    ASSERT_EQ(54, pread(fd, b, sizeof b, 0));
    close(fd);
    const uint8_t expected[54] = {
        'B',  'M',  0x36, 0xc0, 0x12, 0x00, 0,  0, 0, 0, 54, 0, 0, 0, // file size, pixels at 54
        40,   0,    0,    0,    0x80, 0x02, 0,  0,                    // info header, width
        0x20, 0xfe, 0xff, 0xff, 1,    0,    32, 0,                    // -480, planes, 32 bits
        0,    0,    0,    0,    0,    0,    0,  0,                    // no compression, size
        0x09, 0x88, 0,    0,    0x09, 0x88, 0,  0,                    // resolution
        0,    0,    0,    0,    0,    0,    0,  0,                    // colour counts
    };
    EXPECT_EQ(0, std::memcmp(expected, b, 54));
}

TEST(Image, TgaIsReadUncompressedAtItsDepth)
{
    TgaHeader fresh;
    EXPECT_EQ(2, fresh.imageType);
    EXPECT_EQ(24, fresh.pixelDepth);
    // Descriptor bit 0x20 puts the first row at the top, which topDown() reports below. The size
    // follows from 4 * 3 = 12 bytes per row and two rows.
    std::vector<uint8_t> file = tgaHeader(4, 2, 24, 0x20);
    for (int i = 0; i < 24; ++i)
        file.push_back(uint8_t(i + 1));
    FILE* f = fileOf(file);
    Image image;
    ASSERT_TRUE(image.loadTga(f));
    std::fclose(f);
    EXPECT_EQ(4u, image.width());
    EXPECT_EQ(2u, image.height());
    EXPECT_EQ(12u, image.stride());
    EXPECT_EQ(24u, image.size());
    EXPECT_TRUE(image.topDown());
    EXPECT_EQ(0, std::memcmp(&file[18], image.data(), 24));

    // The header written back is the same 18 bytes.
    TgaHeader h;
    f = fileOf(file);
    ASSERT_EQ(18u, h.read(f));
    std::fclose(f);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18),
              written([&](FILE* out) { return h.write(out) == 18; }));
    EXPECT_EQ(0u, h.read(nullptr));
}

namespace
{
// The largest single request since the last reset. A sum would not tell one huge allocation from
// many small ones.
size_t g_largest = 0;
void* countingAllocate(size_t size)
{
    g_largest = std::max(g_largest, size);
    return std::malloc(size);
}
} // namespace

TEST(Image, TgaHeadersThatTheFileCannotHoldAreRefused)
{
    const struct
    {
        std::vector<uint8_t> file;
        const char* what;
    } cases[] = {
        {tgaHeader(4, 2, 15), "depth 15"},
        {[]
         {
             // 65535 * 65535 * 4 bytes is just under 16 GiB and does not fit in 32 bits. The size
             // has to be compared with the file's length before anything is allocated.
             auto f = tgaHeader(65535, 65535, 32);
             f.resize(100);
             return f;
         }(),
         "16 GiB in 100 bytes"},
        {[]
         {
             auto f = tgaHeader(4, 2, 24);
             // 4 * 2 pixels of 3 bytes need 24 bytes after the header; 23 are there.
             f.resize(18 + 23);
             return f;
         }(),
         "one byte short"},
        {{0, 0, 2}, "a short header"},
    };
    // The hooks are static and would outlast this test. The checks in the loop are therefore
    // EXPECTs, which let control reach the call that takes them out again.
    communication::Buffer::setAllocator(countingAllocate, std::free);
    for (const auto& c : cases)
    {
        g_largest = 0;
        FILE* f = fileOf(c.file);
        Image image;
        EXPECT_FALSE(image.loadTga(f)) << c.what;
        std::fclose(f);
        // 100 is the length of the longest file among the cases.
        EXPECT_LE(g_largest, 100u) << c.what << ": nothing beyond the file is allocated";
    }
    communication::Buffer::setAllocator(nullptr, nullptr);
}

TEST(Image, GeometryAllocationFillAndRelease)
{
    Image image(3, 2, 4);
    EXPECT_EQ(12u, image.stride());
    EXPECT_EQ(24u, image.size());
    image.fill(0x01020304);
    uint32_t word = 0;
    // Offset 20 is the last of the six words, so the fill must reach the end of the buffer.
    std::memcpy(&word, image.data() + 20, 4);
    EXPECT_EQ(0x01020304u, word);
    uint8_t q[6] = {1, 2, 3, 4, 5, 6};
    // Bytes 0 and 2 of each four-byte pixel change places. A length of 6 leaves two bytes over,
    // and these must stay as they are.
    Image::swap31(q, 6);
    const uint8_t swapped[6] = {3, 2, 1, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(swapped, q, 6));
    // Release clears the geometry together with the pixels, so no stale size remains beside a null
    // pointer.
    image.release();
    EXPECT_EQ(0u, image.width());
    EXPECT_EQ(0u, image.stride());
    EXPECT_EQ(nullptr, image.data());
}
