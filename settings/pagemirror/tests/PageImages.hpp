// Two full 8192-byte page images (one entry of 8183 bytes) that differ in
// every value byte, for the writer and reader processes of the tests.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> fullPageImage(int which)
{
    std::vector<uint8_t> img(8192);
    const uint8_t head[] = {0x01, 0x06, 0x00, 0x01, 0x00, 0x00, 0xC0, 0xF7, 0x1F};
    for (unsigned i = 0; i < sizeof head; ++i)
        img[i] = head[i];
    for (unsigned i = sizeof head; i < img.size(); ++i)
        img[i] = static_cast<uint8_t>(which == 0 ? i * 31u + 1u : ~(i * 31u + 1u));
    return img;
}
