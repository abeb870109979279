// The names that an ELF shared object exports: its defined dynamic symbols,
// read from the file or from an image mapped by the loader, without loading
// or running anything of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace toolkit
{

// A 64-bit little-endian ELF file's bytes: the defined symbols of its
// dynamic symbol table (section headers). False when the bytes are not such
// a file or a table lies outside them.
bool elfDynamicSymbols(const uint8_t* file, size_t size, std::vector<std::string>& names);

// The same for the file at path (read whole, at most 256 MiB).
bool elfDynamicSymbolsOfFile(const char* path, std::vector<std::string>& names);

// An image as the loader mapped it, starting at its ELF header, with size
// readable bytes: the dynamic segment's symbol and string tables (through
// its hash table for the count). Addresses in the dynamic entries are taken
// as offsets from the image start when below size, else as absolute ones
// inside [image, image + size).
bool elfDynamicSymbolsOfImage(const uint8_t* image, size_t size, std::vector<std::string>& names);

} // namespace toolkit
