// A pixel buffer with its geometry, written as PNG and read from TGA files;
// the BMP header and a file-type guess by extension.
#pragma once

#include <communication/Buffer.hpp>
#include <communication/StaticArray.hpp>

#include <cstdint>
#include <cstdio>

namespace communication
{

typedef StaticArray<unsigned char[3], 256, false> Palette;

class Image
{
public:
    enum Layout : uint32_t
    {
        LAYOUT_DEFAULT = 0,
        LAYOUT_BGRA = 2, // four-byte pixels with bytes 0 and 2 exchanged against PNG's order
        LAYOUT_PALETTE = 3,
    };

    Image();
    Image(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    Image(uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel);
    // A palette image; the palette must outlive the image.
    Image(uint32_t width, uint32_t height, const Palette* palette);
    // Wraps the caller's height * stride bytes of pixels.
    Image(uint32_t width, uint32_t height, uint32_t stride, uint32_t bytesPerPixel, uint32_t layout, void* pixels);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool allocate(uint32_t width, uint32_t height, uint32_t bytesPerPixel);
    void release();
    // Writes value into every whole 32-bit word of the pixels.
    void fill(uint32_t value);
    static void swap31(void* data, uint32_t length);

    // Rows of width * bytes per pixel go into the file, whatever the stride.
    bool savePng(FILE* file) const;
    bool saveUncompressedPng(FILE* file) const;
    // An uncompressed TGA of 8, 16, 24 or 32 bits per pixel, without
    // identification field or colour map.
    bool loadTga(FILE* file);

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t stride() const { return m_stride; }
    uint32_t bytesPerPixel() const { return m_bytesPerPixel; }
    uint32_t layout() const { return m_layout; }
    bool topDown() const { return m_topDown != 0; }
    uint8_t* data() const { return m_buffer.data(); }
    uint32_t size() const { return m_buffer.capacity(); }

    // The most pixel bytes loadTga accepts.
    static constexpr uint32_t kMaxTgaBytes = 64u << 20;

private:
    bool savePngPalette(FILE* file) const;
    bool savePngNoPalette(FILE* file) const;
    bool deflateRows(FILE* file, uint8_t* row, uint8_t* out, uint32_t outSize, bool swap) const;

    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_stride;
    uint32_t m_bytesPerPixel;
    uint32_t m_layout;
    uint8_t m_topDown;
    const Palette* m_palette;
    Buffer m_buffer;
};

class FileType
{
public:
    enum Value
    {
        UNKNOWN = 0,
        BMP = 1,
        TGA = 2,
        PNG = 3,
    };

    FileType() : m_value(UNKNOWN) {}
    explicit FileType(const char* name) { *this = name; }
    // By the extension: "bmp", "tga" or "png", exactly, after a "." that is
    // the fourth-last character.
    FileType& operator=(const char* name);
    Value value() const { return m_value; }
    operator Value() const { return m_value; }

private:
    Value m_value;
};

struct TgaHeader
{
    TgaHeader();
    // The 18 bytes of the file, little-endian; 18, or 0 without a file or
    // on a short read.
    uint32_t read(FILE* file);
    uint32_t write(FILE* file) const;

    uint8_t idLength;
    uint8_t colourMapType;
    uint8_t imageType;
    uint16_t colourMapFirst;
    uint16_t colourMapLength;
    uint8_t colourMapEntrySize;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

struct BmpHeader
{
    BmpHeader() : width(0), height(0), fileSize(0) {}
    // The 54 bytes of a top-down 32-bit file; stores the negated height
    // back. False when they were not all written.
    bool write(int fd);

    uint32_t width;
    uint32_t height;
    uint32_t fileSize;
};

} // namespace communication
