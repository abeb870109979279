// Fuzz target: the image reader on outside bytes. The input is a TGA file;
// what loads is written back as a PNG of stored deflate blocks, whose rows
// must inflate to the pixels read, and as a deflated PNG.
#include <communication/Image.hpp>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The stored PNG: signature, IHDR, one IDAT, IEND; its rows are the image's.
void checkStored(const communication::Image& image, const std::vector<uint8_t>& png)
{
    const size_t idat = 8 + 25;
    if (png.size() < idat + 12 || std::memcmp(png.data() + idat + 4, "IDAT", 4) != 0)
        std::abort();
    const uint32_t length = be32(png.data() + idat);
    if (length > png.size() - idat - 12)
        std::abort();
    const size_t row = size_t(image.width()) * image.bytesPerPixel();
    std::vector<uint8_t> rows(size_t(image.height()) * (row + 1) + 1);
    uLongf n = rows.size();
    if (uncompress(rows.data(), &n, png.data() + idat + 8, length) != Z_OK || n != rows.size() - 1)
        std::abort();
    for (uint32_t y = 0; y < image.height(); ++y)
        if (rows[y * (row + 1)] != 0 ||
            std::memcmp(rows.data() + y * (row + 1) + 1, image.data() + size_t(y) * image.stride(), row) != 0)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes a file with a size: a memory file.
    const int fd = memfd_create("tga", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != ssize_t(size))
    {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    FILE* file = fdopen(fd, "rb");
    if (!file)
    {
        close(fd);
        return 0;
    }
    communication::Image image;
    const bool loaded = image.loadTga(file);
    std::fclose(file);
    if (!loaded)
        return 0;
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (!out)
        return 0;
    const bool saved = image.saveUncompressedPng(out);
    std::fclose(out);
    if (saved && image.width() && image.height())
        checkStored(image, std::vector<uint8_t>(text, text + length));
    std::free(text);
    out = std::fopen("/dev/null", "wb");
    if (out)
    {
        image.savePng(out);
        std::fclose(out);
    }
    return 0;
}
