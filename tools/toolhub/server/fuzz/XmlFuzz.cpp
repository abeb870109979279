// Fuzz target of toolhub's XML reader: the input is read as a token stream,
// as a configuration file and as a start-up file.
#include "toolhub_xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    XMLTokenizer tok;
    tok.setSource(text.c_str(), text.size());
    std::size_t total = 0;
    while (const Token* t = tok.nextToken())
        total += t->length();
    (void)total;

    tok.setSource(text.c_str(), text.size());
    toolhub_config_parser config(tok);
    toolhub_config cfg;
    if (!config.parse(cfg) && config.message().empty())
        __builtin_trap(); // every failure carries its message
    tok.setSource(text.c_str(), text.size());
    toolhub_startup_xml_parser startup(tok);
    toolhub_startup_config st;
    if (!startup.parse(st) && startup.message().empty())
        __builtin_trap();
    return 0;
}
