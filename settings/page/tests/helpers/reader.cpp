// Scripted page reader for multi-process tests: runs the steps given as
// arguments in order, one line per step.
//
//   wait                          read one line from stdin  -> "go"
//   attach:<page>,<lock>          SysetPageGetSh_attach      -> "attach <rc>"
//   update                                                   -> "update <rc>"
//   value:<id>,<version>          SysetPageGetSh_getValue    -> "value <rc> <value>"
//   buffer:<id>,<version>,<size>  SysetPageGetSh_getBuffer   -> "buffer <rc> <length> <hex bytes>"
//   version:<id>                  getDataVersion             -> "version <rc> <version>"
//   attr                          getChangeAttr              -> "attr <rc> <change id>"
#include <cfgpage/SysetPageGet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Splits whatever follows the first colon at its commas. Empty fields are kept, so "attach:,/x"
// gives two strings, the first of them empty, and still counts as two arguments. Without a colon
// the result has no elements; with a bare trailing colon it has one empty string.
std::vector<std::string> args(const std::string& step)
{
    std::vector<std::string> v;
    const size_t colon = step.find(':');
    if (colon == std::string::npos)
        return v;
    size_t p = colon + 1;
    for (;;)
    {
        const size_t q = step.find(',', p);
        v.push_back(step.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos)
            return v;
        p = q + 1;
    }
}

// Base 0 lets a step use decimal or 0x notation; a leading 0 means octal. A missing field and text
// that is no number both give 0.
unsigned long num(const std::vector<std::string>& a, size_t i)
{
    return i < a.size() ? std::strtoul(a[i].c_str(), nullptr, 0) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
    {
        std::printf("usage: %s step...\n  steps: wait attach:<page>,<lock> update value:<id>,<version> "
                    "buffer:<id>,<version>,<size> version:<id> attr\n",
                    argv[0]);
        return 0;
    }
    for (int i = 1; i < argc; ++i)
    {
        const std::string step = argv[i];
        // Without a colon find returns npos, and substr then yields the whole step.
        const std::string verb = step.substr(0, step.find(':'));
        const std::vector<std::string> a = args(step);
        if (verb == "wait")
        {
            char line[64];
            // End of input ends the process with status 2, so a reader does not run its later
            // steps if its parent goes away.
            if (!std::fgets(line, sizeof line, stdin))
                return 2;
            std::printf("go\n");
        }
        else if (verb == "attach" && a.size() == 2)
            std::printf("attach %d\n", SysetPageGetSh_attach(a[0].c_str(), a[1].c_str()));
        else if (verb == "update")
            std::printf("update %d\n", SysetPageGetSh_update());
        else if (verb == "value" && a.size() == 2)
        {
            uint32_t v = 0;
            const int rc = SysetPageGetSh_getValue(uint32_t(num(a, 0)), uint16_t(num(a, 1)), &v);
            std::printf("value %d 0x%x\n", rc, v);
        }
        else if (verb == "buffer" && a.size() == 3)
        {
            // The extra byte keeps data() non-null when the requested size is 0; the call is still
            // told the size without it.
            std::vector<uint8_t> buf(num(a, 2) + 1);
            uint32_t len = 0;
            const int rc = SysetPageGetSh_getBuffer(uint32_t(num(a, 0)), uint16_t(num(a, 1)), buf.data(),
                                                    uint32_t(num(a, 2)), &len);
            std::printf("buffer %d %u", rc, len);
            // Bytes are printed only on success, because a call refused for its size can report a
            // length greater than the buffer.
            for (uint32_t k = 0; rc == 0 && k < len; ++k)
                std::printf(" %02x", buf[k]);
            std::printf("\n");
        }
        else if (verb == "version" && a.size() == 1)
        {
            uint16_t v = 0;
            const int rc = SysetPageGetSh_getDataVersion(uint32_t(num(a, 0)), &v);
            std::printf("version %d 0x%x\n", rc, v);
        }
        else if (verb == "attr")
        {
            uint32_t attr[2] = {0, 0};
            const int rc = SysetPageGetSh_getChangeAttr(attr);
            std::printf("attr %d %u\n", rc, attr[0]);
        }
        else
        {
            // A known verb with the wrong number of arguments ends up here too.
            std::fprintf(stderr, "%s: bad step '%s' (see --help)\n", argv[0], step.c_str());
            return 1;
        }
        // Stdout to a pipe is fully buffered, so without this flush the parent would not see a
        // step's line while a later wait blocks.
        std::fflush(stdout);
    }
    return 0;
}
