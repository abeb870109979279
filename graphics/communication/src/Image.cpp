/*
 * Holds pixel images in memory, writes them as PNG and reads them from TGA, and also converts TGA
 * and BMP headers to and from file bytes. The savePng path picks a palette or a direct-colour
 * writer, and both feed their rows through deflateRows; saveUncompressedPng builds the zlib stream
 * by hand from stored blocks. All PNG output goes through Chunk, which keeps the running checksum.
 * Multi-byte fields are assembled byte by byte, so the host's byte order does not matter.
 */
#include <communication/Image.hpp>
#include <communication/Logging.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace communication
{
namespace
{

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// A stored deflate block holds at most this many bytes.
const uint32_t kStoredMax = 65535;

// PNG numbers are big-endian: 0x01020304 is written as 01 02 03 04.
void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A chunk whose data is written in pieces: start, data..., end.
class Chunk
{
public:
    // The length goes out first, so it must be known in advance and equal the sum of all later
    // data calls. The checksum starts with the type, because PNG leaves the length out of it.
    Chunk(FILE* f, const char* type, uint32_t length) : m_file(f)
    {
        uint8_t head[8];
        put32(head, length);
        std::memcpy(head + 4, type, 4);
        std::fwrite(head, 1, 8, f);
        m_crc = crc32(0L, head + 4, 4);
    }
    void data(const void* p, uint32_t n)
    {
        // zlib's crc32 returns its start value when given a null pointer, which would lose the
        // checksum of the type. IEND, with no data, depends on this return.
        if (n == 0)
            return;
        std::fwrite(p, 1, n, m_file);
        m_crc = crc32(m_crc, static_cast<const Bytef*>(p), n);
    }
    void end()
    {
        uint8_t c[4];
        put32(c, uint32_t(m_crc));
        std::fwrite(c, 1, 4, m_file);
    }

private:
    FILE* m_file;
    uLong m_crc;
};

void chunk(FILE* f, const char* type, const void* data, uint32_t n)
{
    Chunk c(f, type, n);
    c.data(data, n);
    c.end();
}

void header(FILE* f, uint32_t width, uint32_t height, uint8_t colourType)
{
    std::fwrite(kPngSignature, 1, sizeof kPngSignature, f);
    uint8_t ihdr[13];
    put32(ihdr, width);
    put32(ihdr + 4, height);
    // Eight bits per sample. The colour type is 3 for palette, 2 for RGB and 6 for RGBA; the three
    // zeros choose the standard compression and filtering, and no interlacing.
    ihdr[8] = 8;
    ihdr[9] = colourType;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    chunk(f, "IHDR", ihdr, sizeof ihdr);
}

// TGA and BMP fields are little-endian: the bytes 34 12 give 0x1234.
uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    putLe16(p, uint16_t(v));
    putLe16(p + 2, uint16_t(v >> 16));
}

} // namespace

Image::Image() : m_width(0), m_height(0), m_stride(0), m_bytesPerPixel(0), m_layout(0), m_topDown(0), m_palette(nullptr)
{
}

Image::Image(uint32_t width, uint32_t height, uint32_t bytesPerPixel) : Image()
{
    allocate(width, height, bytesPerPixel);
}

// The stride may exceed width * bytesPerPixel. A size beyond 32 bits asks for a capacity of 0
// instead of a wrapped one: 65536 rows of 65536 bytes would otherwise wrap to 0 by chance, and
// slightly larger images to a small number.
Image::Image(uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel)
    : m_width(width), m_height(height), m_stride(stride), m_bytesPerPixel(bytesPerPixel), m_layout(0), m_topDown(0),
      m_palette(nullptr), m_buffer(uint64_t(height) * stride <= UINT32_MAX ? height * stride : 0)
{
}

// Only the pointer to the palette is kept, so the palette must outlive the image's use of it in
// savePng.
Image::Image(uint32_t width, uint32_t height, const Palette* palette)
    : m_width(width), m_height(height), m_stride(width), m_bytesPerPixel(1), m_layout(LAYOUT_PALETTE), m_topDown(0),
      m_palette(palette), m_buffer(uint64_t(height) * width <= UINT32_MAX ? height * width : 0)
{
}

Image::Image(uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel, uint32_t layout, void* pixels)
    : m_width(width), m_height(height), m_stride(stride), m_bytesPerPixel(bytesPerPixel), m_layout(layout),
      m_topDown(0), m_palette(nullptr), m_buffer(uint64_t(height) * stride <= UINT32_MAX ? height * stride : 0, pixels)
{
}

bool Image::allocate(uint32_t width, uint32_t height, uint32_t bytesPerPixel)
{
    // Computed in 64 bits: 40000 x 40000 at 4 bytes is 6,400,000,000, which is refused before any
    // field changes. Rows are packed without padding.
    const uint64_t stride = uint64_t(width) * bytesPerPixel;
    if (stride * height > UINT32_MAX)
        return false;
    m_width = width;
    m_height = height;
    m_bytesPerPixel = bytesPerPixel;
    m_stride = uint32_t(stride);
    return m_buffer.setCapacity(uint32_t(stride * height));
}

void Image::release()
{
    m_width = m_height = m_stride = 0;
    m_buffer.release();
}

void Image::fill(uint32_t value)
{
    uint8_t* p = m_buffer.data();
    if (!p)
        return;
    // Repeats the four bytes of value, in host order, over the whole buffer including row padding,
    // whatever the pixel size. Up to three bytes at the end stay as they were.
    for (uint32_t i = 0; i + 4 <= m_buffer.capacity(); i += 4)
        std::memcpy(p + i, &value, 4);
}

// Exchanges the first and third byte of each four, turning BGRA into RGBA; a second call restores
// the original.
void Image::swap31(void* data, uint32_t length)
{
    uint8_t* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i + 4 <= length; i += 4)
    {
        const uint8_t t = p[i];
        p[i] = p[i + 2];
        p[i + 2] = t;
    }
}

bool Image::savePng(FILE* file) const
{
    return m_bytesPerPixel == 1 ? savePngPalette(file) : savePngNoPalette(file);
}

// Deflates every row (filter byte 0 and width * bytes per pixel) into IDAT
// chunks of the output buffer's size, then the stream's end.
bool Image::deflateRows(FILE* file, uint8_t* row, uint8_t* out, uint32_t outSize, bool swap) const
{
    z_stream z;
    // Null allocator fields make zlib use its own memory functions, so they must be zeroed before
    // deflateInit.
    std::memset(&z, 0, sizeof z);
    if (deflateInit(&z, 9) != Z_OK)
        return false;
    z.next_out = out;
    z.avail_out = outSize;
    const uint32_t rowBytes = m_width * m_bytesPerPixel;
    int rc = Z_OK;
    for (uint32_t y = 0; y < m_height && rc == Z_OK; ++y)
    {
        row[0] = 0;
        // Working on a copy leaves out the stride's padding and lets swap31 change the bytes
        // without touching the image.
        std::memcpy(row + 1, m_buffer.data() + size_t(y) * m_stride, rowBytes);
        if (swap)
            swap31(row + 1, rowBytes);
        z.next_in = row;
        z.avail_in = rowBytes + 1;
        while (z.avail_in > 0 && rc == Z_OK)
        {
            rc = deflate(&z, Z_NO_FLUSH);
            // A full buffer is written and handed back at once, since deflate cannot go on without
            // output space. Input it has not consumed keeps the inner loop running.
            if (z.avail_out == 0)
            {
                chunk(file, "IDAT", out, outSize);
                z.next_out = out;
                z.avail_out = outSize;
            }
        }
    }
    for (;;)
    {
        rc = deflate(&z, Z_FINISH);
        // The first pass also counts bytes left over from the row loop. Z_OK means the buffer
        // filled up before the stream ended, so another pass is needed.
        const uint32_t produced = outSize - z.avail_out;
        if (produced)
            chunk(file, "IDAT", out, produced);
        z.next_out = out;
        z.avail_out = outSize;
        if (rc != Z_OK) // the end, or an error
            break;
    }
    deflateEnd(&z);
    return true;
}

bool Image::savePngPalette(FILE* file) const
{
    const uint32_t rowSize = m_width + 1;
    const uint32_t outSize = m_stride > 32768 ? m_stride : 32768;
    uint8_t* row = static_cast<uint8_t*>(std::malloc(rowSize));
    if (!row)
    {
        COMM_ERROR("[communication::Image::savePngPalette:%d] ERROR: can not allocate memory", 466);
        return false;
    }
    uint8_t* out = static_cast<uint8_t*>(std::malloc(outSize));
    if (!out)
    {
        std::free(row);
        COMM_ERROR("[communication::Image::savePngPalette:%d] ERROR: can not allocate memory", 476);
        return false;
    }
    COMM_LOG("[communication::Image::savePngPalette:%d] buffer = %p[%lu], row = %p[%lu], compressed row = %p[%lu]", 485,
             static_cast<void*>(m_buffer.data()), static_cast<unsigned long>(m_buffer.capacity()),
             static_cast<void*>(row), static_cast<unsigned long>(rowSize), static_cast<void*>(out),
             static_cast<unsigned long>(outSize));
    header(file, m_width, m_height, 3);
    uint8_t plte[768] = {};
    // PLTE is written with all 256 entries, 768 bytes; without a palette they are all black.
    if (m_palette)
        std::memcpy(plte, m_palette->data(), sizeof plte);
    chunk(file, "PLTE", plte, sizeof plte);
    deflateRows(file, row, out, outSize, false);
    chunk(file, "IEND", nullptr, 0);
    std::free(out);
    std::free(row);
    return true;
}

bool Image::savePngNoPalette(FILE* file) const
{
    const uint32_t rowSize = m_width * m_bytesPerPixel + 1;
    const uint32_t outSize = m_stride > 32768 ? m_stride : 32768;
    uint8_t* row = static_cast<uint8_t*>(std::malloc(rowSize));
    // The second allocation is tried only if the first worked, so one test of out covers both, and
    // freeing a null row does no harm.
    uint8_t* out = row ? static_cast<uint8_t*>(std::malloc(outSize)) : nullptr;
    if (!out)
    {
        std::free(row);
        COMM_ERROR("[communication::Image::savePngNoPalette:%d] ERROR: can not allocate memory", 335);
        return false;
    }
    COMM_LOG("[communication::Image::savePngNoPalette:%d] buffer = %p[%lu], row = %p[%lu], compressed row = %p[%lu]",
             347, static_cast<void*>(m_buffer.data()), static_cast<unsigned long>(m_buffer.capacity()),
             static_cast<void*>(row), static_cast<unsigned long>(rowSize), static_cast<void*>(out),
             static_cast<unsigned long>(outSize));
    header(file, m_width, m_height, m_bytesPerPixel == 4 ? 6 : 2);
    // PNG stores red first, so only four-byte BGRA pixels need their bytes swapped.
    deflateRows(file, row, out, outSize, m_layout == LAYOUT_BGRA && m_bytesPerPixel == 4);
    chunk(file, "IEND", nullptr, 0);
    std::free(out);
    std::free(row);
    return true;
}

bool Image::saveUncompressedPng(FILE* file) const
{
    if (!m_buffer.data())
        return false;
    const uint32_t rowBytes = m_width * m_bytesPerPixel;
    // Filter byte and row; more than one stored block when that is too long.
    const uint64_t perRow = uint64_t(rowBytes) + 1;
    // Rounds up: a row of 80000 bytes plus its filter byte takes (80001 + 65534) / 65535 = 2
    // blocks.
    const uint64_t blocksPerRow = (perRow + kStoredMax - 1) / kStoredMax;
    // Two bytes of zlib header, five bytes in front of each block, and four of checksum. Two rows
    // of 100 four-byte pixels give 2 + 2 * (401 + 5) + 4 = 818, and the loop below must write
    // exactly that many.
    const uint64_t length = 2 + uint64_t(m_height) * (perRow + 5 * blocksPerRow) + 4;
    if (length > 0x7fffffffu)
        return false; // a chunk's length is 31 bits
    header(file, m_width, m_height, m_bytesPerPixel == 4 ? 6 : 2);
    Chunk c(file, "IDAT", uint32_t(length));
    // The zlib header announces deflate; read as one number, 0x081D is 2077 = 31 * 67, and zlib
    // requires a multiple of 31.
    const uint8_t zhead[2] = {0x08, 0x1D};
    c.data(zhead, 2);
    uLong adler = adler32(0L, Z_NULL, 0);
    const uint8_t filter = 0;
    for (uint32_t y = 0; y < m_height; ++y)
    {
        const uint8_t* rowData = m_buffer.data() + size_t(y) * m_stride;
        // Offsets into the filter byte and row: 0 is the filter byte.
        for (uint64_t at = 0; at < perRow;)
        {
            const uint32_t n = uint32_t(perRow - at < kStoredMax ? perRow - at : kStoredMax);
            // Deflate's final flag may be set on one block only, the last one of the last row.
            const bool last = y + 1 == m_height && at + n == perRow;
            uint8_t block[5];
            block[0] = last ? 1 : 0;
            putLe16(block + 1, uint16_t(n));
            // A stored block repeats its length as the one's complement, which readers compare.
            putLe16(block + 3, uint16_t(~n));
            c.data(block, 5);
            uint32_t rowPart = n;
            // The filter byte counts towards n, so the first block of a row carries one pixel byte
            // less. The Adler sum covers the filter and pixel bytes but not the block headers.
            if (at == 0)
            {
                c.data(&filter, 1);
                adler = adler32(adler, &filter, 1);
                --rowPart;
            }
            // Skips back over the filter byte. For a row of 80000 bytes, the first block holds row
            // bytes 0 to 65533, and the second, at 65535, starts with row byte 65534 and has n =
            // 14466.
            const uint8_t* p = rowData + (at == 0 ? 0 : at - 1);
            c.data(p, rowPart);
            adler = adler32(adler, p, rowPart);
            at += n;
        }
    }
    uint8_t a[4];
    put32(a, uint32_t(adler));
    c.data(a, 4);
    c.end();
    chunk(file, "IEND", nullptr, 0);
    return true;
}

bool Image::loadTga(FILE* file)
{
    TgaHeader h;
    if (h.read(file) != 18)
        return false;
    if (h.pixelDepth != 8 && h.pixelDepth != 16 && h.pixelDepth != 24 && h.pixelDepth != 32)
        return false;
    // The header's size is believed only as far as the file holds the bytes.
    const uint64_t bytes = uint64_t(h.width) * h.height * (h.pixelDepth / 8);
    struct stat st;
    const long at = std::ftell(file);
    // The file size is compared with the current position first, so the subtraction cannot wrap.
    // ftell fails on a pipe, so the file must be seekable.
    if (bytes > kMaxTgaBytes || at < 0 || ::fstat(fileno(file), &st) != 0 || uint64_t(st.st_size) < uint64_t(at) ||
        bytes > uint64_t(st.st_size) - uint64_t(at))
        return false;
    // Bit 0x20 of a TGA descriptor marks rows stored from the top down; the rows are kept in file
    // order and only the flag records it.
    m_topDown = (h.descriptor & 0x20) ? 1 : 0;
    if (!allocate(h.width, h.height, h.pixelDepth / 8u))
        return false;
    return std::fread(m_buffer.data(), 1, m_buffer.capacity(), file) == m_buffer.capacity();
}

// Looks only at a dot followed by three lower-case letters at the end: "a.png" gives PNG, while
// "a.PNG", "a.jpeg" and null give UNKNOWN.
FileType& FileType::operator=(const char* name)
{
    m_value = UNKNOWN;
    const size_t n = name ? std::strlen(name) : 0;
    if (n < 4 || name[n - 4] != '.')
        return *this;
    const char* ext = name + n - 3;
    if (std::strcmp(ext, "bmp") == 0)
        m_value = BMP;
    else if (std::strcmp(ext, "tga") == 0)
        m_value = TGA;
    else if (std::strcmp(ext, "png") == 0)
        m_value = PNG;
    return *this;
}

// The defaults describe an uncompressed true-colour image, type 2, with 24 bits per pixel.
TgaHeader::TgaHeader()
    : idLength(0), colourMapType(0), imageType(2), colourMapFirst(0), colourMapLength(0), colourMapEntrySize(0),
      xOrigin(0), yOrigin(0), width(0), height(0), pixelDepth(24), descriptor(0)
{
}

uint32_t TgaHeader::read(FILE* file)
{
    uint8_t b[18];
    // A short read returns 0 and leaves all fields as they were, because they are set only from a
    // complete header.
    if (!file || std::fread(b, 1, sizeof b, file) != sizeof b)
        return 0;
    idLength = b[0];
    colourMapType = b[1];
    imageType = b[2];
    colourMapFirst = le16(b + 3);
    colourMapLength = le16(b + 5);
    colourMapEntrySize = b[7];
    xOrigin = le16(b + 8);
    yOrigin = le16(b + 10);
    width = le16(b + 12);
    height = le16(b + 14);
    pixelDepth = b[16];
    descriptor = b[17];
    return 18;
}

// Mirrors the byte offsets used by read; a change to one must be made in the other.
uint32_t TgaHeader::write(FILE* file) const
{
    if (!file)
        return 0;
    uint8_t b[18];
    b[0] = idLength;
    b[1] = colourMapType;
    b[2] = imageType;
    putLe16(b + 3, colourMapFirst);
    putLe16(b + 5, colourMapLength);
    b[7] = colourMapEntrySize;
    putLe16(b + 8, xOrigin);
    putLe16(b + 10, yOrigin);
    putLe16(b + 12, width);
    putLe16(b + 14, height);
    b[16] = pixelDepth;
    b[17] = descriptor;
    std::fwrite(b, 1, sizeof b, file);
    return 18;
}

bool BmpHeader::write(int fd)
{
    // A negative BMP height means that rows run from the top down: 480 becomes 0xFFFFFE20. The
    // member keeps the negated value after the call.
    height = uint32_t(-int64_t(height));
    uint8_t b[54] = {};
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b + 2, fileSize);
    // The pixels start after the 14-byte file header and the 40-byte info header, hence 54.
    putLe32(b + 10, 54);
    putLe32(b + 14, 40);
    putLe32(b + 18, width);
    putLe32(b + 22, height);
    putLe16(b + 26, 1);
    putLe16(b + 28, 32);
    const uint8_t resolution[4] = {0x09, 0x88, 0x00, 0x00};
    std::memcpy(b + 38, resolution, 4);
    std::memcpy(b + 42, resolution, 4);
    size_t done = 0;
    while (done < sizeof b)
    {
        // write may accept only part of the bytes, so the loop continues from where it stopped; an
        // error or a zero count ends it with false.
        const ssize_t n = ::write(fd, b + done, sizeof b - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace communication
