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
// as absolute ones inside [image, image + size), else as link addresses.
bool elfDynamicSymbolsOfImage(const uint8_t* image, size_t size, std::vector<std::string>& names);

// A defined symbol and its link-time value.
struct ElfSymbol
{
    std::string name;
    uint64_t value;
};

// Reads len bytes at address of an address space; false when they cannot be
// read.
using ElfRead = bool (*)(void* context, uint64_t address, void* to, size_t len);

// What an object's tables may claim at most; beyond, the object is refused.
constexpr unsigned kElfMaxProgramHeaders = 64;
constexpr size_t kElfMaxDynamicEntries = 65536;
constexpr size_t kElfMaxSymbols = 1000000;
constexpr size_t kElfMaxStrings = 16u * 1024u * 1024u;

enum class ElfLoad
{
    ok,
    notElf,     // no ELF64 little-endian header
    noDynamic,  // nothing exported
    unreadable, // a table could not be read
    overLimit   // a count or address outside the object or a limit
};

struct ElfMapped
{
    uint64_t linkBase = 0; // link address of the start of the first load segment
    std::vector<ElfSymbol> symbols;
};

// An object the loader mapped at [start, start + span) of an address space
// read through read: the defined symbols of its dynamic segment (DT_HASH, or
// DT_GNU_HASH, for the count). Addresses in the dynamic entries are taken as
// absolute ones inside the span, else as link addresses. Every count and
// address read is checked against the span and the limits above; why names
// the one that was refused (or unreadable).
ElfLoad elfMappedSymbols(ElfRead read, void* context, uint64_t start, uint64_t span, ElfMapped& out, const char** why);

// A file that a process has mapped, from its lowest to its highest mapping,
// where one of them maps the file's start; in the order of "maps".
struct MappedObject
{
    uint64_t start;
    uint64_t end; // exclusive
    std::string path;
};
// False when "/proc/<pid>/maps" cannot be read (errno set).
bool mappedObjects(int pid, std::vector<MappedObject>& objects);

} // namespace toolkit
