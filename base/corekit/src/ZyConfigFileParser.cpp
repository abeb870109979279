#include <corekit/ZyConfigFileParser.hpp>

#include <cstdio>
#include <cstring>

namespace
{
// Cuts the line at the first "#" that is not escaped by a backslash; an
// escaped one loses its backslash and stays as a literal character.
void stripComment(char* line)
{
    char* hash = std::strchr(line, '#');
    while (hash != nullptr)
    {
        if (hash != line && hash[-1] == '\\')
        {
            std::memmove(hash - 1, hash, std::strlen(hash) + 1);
            hash = std::strchr(hash, '#'); // behind the literal one
        }
        else
        {
            *hash = '\0';
            return;
        }
    }
}

// Blanks, the line end and control characters; bytes of UTF-8 sequences
// (0x80 and above) are text and stay.
void trimRight(char* line)
{
    std::size_t n = std::strlen(line);
    while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= 0x20)
    {
        line[--n] = '\0';
    }
}
} // namespace

CZyConfigFileParser::CZyConfigFileParser() {}

CZyConfigFileParser::~CZyConfigFileParser() {}

bool CZyConfigFileParser::addSectionCallback(CZyString const& section, unsigned short sectionId, ICallback* callback)
{
    return mSections.insert(section, SSectionInfo(sectionId, callback));
}

bool CZyConfigFileParser::parse(CZyString const& path)
{
    std::FILE* file = std::fopen(path.getBuffer(), "re");
    if (file == nullptr)
    {
        return false;
    }
    SSectionInfo current; // a null callback is section "none"
    char line[sLineBufferSize];
    while (std::fgets(line, sizeof line, file) != nullptr)
    {
        stripComment(line);
        trimRight(line);
        if (line[0] == '\0')
        {
            continue;
        }
        if (line[0] == '[')
        {
            current = SSectionInfo();
            char* close = std::strchr(line + 1, ']');
            if (close != nullptr)
            {
                *close = '\0';
                const int pos = mSections.find(CZyString(line + 1));
                if (pos >= 0)
                {
                    current = mSections[static_cast<std::size_t>(pos)].second;
                }
            }
            continue;
        }
        if (current.callback != nullptr && !current.callback->processLine(current.id, line))
        {
            break;
        }
    }
    std::fclose(file);
    return true;
}
