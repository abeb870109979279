// The raw flash device's devctl codes (those of the platform's flash file
// system driver); every data word is 32 bits, little-endian.
#pragma once

#include <cstdint>

namespace devsim
{
namespace flashcmd
{
// Out: words 0 .. 3 (16 bytes) or up to 10 (40): word 1 total size, word 2 unit size.
constexpr uint32_t kArrayInfo = 0xC0100903u;
// Out: 40 bytes, the same words for the partition.
constexpr uint32_t kPartInfo = 0xC0280904u;
// In: one status word.
constexpr uint32_t kUnlockAll = 0x80040910u;
// In: status, offset, limit (one unit).
constexpr uint32_t kUnlock = 0x800C090Fu;
constexpr uint32_t kErase = 0x800C0900u;
} // namespace flashcmd
} // namespace devsim
