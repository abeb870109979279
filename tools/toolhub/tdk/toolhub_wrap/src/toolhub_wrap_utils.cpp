// The runner's helpers: where a plug-in library is, and the argument text
// split into the plug-in's argument block.
#include <toolhub/toolhub_wrap.h>

#include "toolhub_wrap_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// The first readable dir/file of a colon-separated list of directories.
bool findIn(const std::string& dirs, const std::string& file, std::string& found)
{
    size_t p = 0;
    while (p <= dirs.size())
    {
        size_t q = dirs.find(':', p);
        if (q == std::string::npos)
            q = dirs.size();
        const std::string dir = q > p ? dirs.substr(p, q - p) : ".";
        const std::string path = dir + "/" + file;
        if (access(path.c_str(), R_OK) == 0)
        {
            found = path;
            return true;
        }
        p = q + 1;
    }
    return false;
}

// The loader's own directories (Debian's multiarch ones first).
const char kSystemLibPath[] = "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:/lib:/usr/lib:/usr/local/lib";

} // namespace

extern "C"
{
    int create_lib_path(const char* name, char** path)
    {
        WRAP_ASSERT(name && path);
        *path = nullptr;
        if (strchr(name, '/'))
        {
            // a tool name is a word, never a way out of the library directories
            WRAP_LOG_ERROR("[toolhub] plugin '%s' not found!", name);
            return 1;
        }
        const std::string word = strncmp(name, "runhook", 7) == 0 ? "runhook" : name;
        const std::string file = "lib" + word + ".so";
        if (!getenv("LD_LIBRARY_PATH"))
            setenv("LD_LIBRARY_PATH", ".", 0);
        const char* env = getenv("LD_LIBRARY_PATH");
        const std::string ld = env ? env : ".";
        std::string found;
        if (findIn(ld, file, found) || findIn(kSystemLibPath, file, found))
        {
            *path = strdup(found.c_str());
            return *path ? 0 : 1;
        }
        if (access(file.c_str(), R_OK) == 0)
        {
            if (ld.find('.') == std::string::npos)
                setenv("LD_LIBRARY_PATH", (ld + ":.").c_str(), 1);
            *path = strdup(("./" + file).c_str());
            return *path ? 0 : 1;
        }
        WRAP_LOG_ERROR("[toolhub] plugin '%s' not found!", file.c_str());
        return 1;
    }

    int plugin_exists(const char* name)
    {
        char* path = nullptr;
        const int rc = create_lib_path(name, &path);
        free(path);
        return rc == 0 ? 0 : 1;
    }

    int quotation_mark_seq(const char* word, int* length)
    {
        WRAP_ASSERT(word && length);
        // from the opening quote (first or third character) to the closing one
        const char* open = word[0] == '"' ? word : word + 2;
        const char* close = strchr(open + 1, '"');
        *length = close ? int(close - word) + 1 : int(strlen(word));
        return close ? 0 : 1;
    }

    int removeChar(char* text, char c, int count)
    {
        WRAP_ASSERT(text);
        int w = 0;
        for (int r = 0; r < count && text[r]; ++r)
            if (text[r] != c)
                text[w++] = text[r];
        text[w] = '\0';
        return w;
    }

    int transform_arglist_to_struct(const char* args, toolhub_plugin_args* block)
    {
        WRAP_ASSERT(args && block);
        for (int i = 0; i < TOOLHUB_MAX_ARGS; ++i)
        {
            free(block->argv[i]);
            block->argv[i] = nullptr;
        }
        block->argc = 0;
        const char* p = args;
        for (;;)
        {
            while (*p == ' ')
                ++p;
            if (*p == '\0')
                break;
            int len = 0;
            const bool quoted = p[0] == '"' || (p[0] == '-' && p[1] != '\0' && p[1] != ' ' && p[2] == '"');
            if (quoted)
                quotation_mark_seq(p, &len);
            // a word runs on to the next blank
            while (p[len] != '\0' && p[len] != ' ')
                ++len;
            if (block->argc == TOOLHUB_MAX_ARGS)
            {
                WRAP_LOG_ERROR("[toolhub] too many args(%d > %d)", TOOLHUB_MAX_ARGS, TOOLHUB_MAX_ARGS - 1);
                break;
            }
            char* word = strndup(p, size_t(len));
            WRAP_ASSERT(word);
            removeChar(word, '"', len);
            block->argv[block->argc++] = word;
            p += len;
        }
        return 1;
    }

} // extern "C"
