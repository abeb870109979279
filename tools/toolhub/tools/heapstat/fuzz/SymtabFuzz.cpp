// Fuzz target of heapstat's symbol-table loader: any bytes as the memory of
// an object mapped at a fixed address, read only inside them.
#include "SymtabImage.hpp"

#include <toolhub/ElfSymbols.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    symtabimage::Mapped m{data, size, 0x10000000};
    toolkit::ElfMapped out;
    const char* why = nullptr;
    toolkit::elfMappedSymbols(symtabimage::readImage, &m, m.base, size, out, &why);
    size_t sum = 0;
    for (const auto& s : out.symbols)
        sum += s.name.size() + s.value;
    return sum == 1 ? 0 : 0;
}
