#ifndef COREKIT_ZYCONFIGFILEPARSER_HPP
#define COREKIT_ZYCONFIGFILEPARSER_HPP

// Reads a line-oriented text file divided into "[section]" blocks and hands
// every content line of a registered section, with comments and trailing
// blanks removed, to that section's callback. Lines are not interpreted here.
#include <corekit/ZyMap.hpp>
#include <corekit/ZyString.hpp>

class CZyConfigFileParser
{
public:
    class ICallback
    {
    public:
        // (section id, the prepared line: writable, NUL-terminated); false
        // stops the parsing of the file.
        virtual bool processLine(unsigned short sectionId, char* line) = 0;

    protected:
        ~ICallback() {}
    };

    struct SSectionInfo
    {
        SSectionInfo() : id(0), callback(nullptr) {}
        SSectionInfo(unsigned short i, ICallback* c) : id(i), callback(c) {}
        unsigned short id;
        ICallback* callback; // not owned
    };

    // A physical line longer than this minus one arrives as several lines.
    static const unsigned int sLineBufferSize = 1024;

    CZyConfigFileParser();
    ~CZyConfigFileParser();

    // False when the name is registered already (the first registration stays).
    bool addSectionCallback(CZyString const& section, unsigned short sectionId, ICallback* callback);
    // False only when the file cannot be opened.
    bool parse(CZyString const& path);

private:
    CZyConfigFileParser(const CZyConfigFileParser&);
    CZyConfigFileParser& operator=(const CZyConfigFileParser&);

    TZyMap<CZyString, SSectionInfo> mSections;
};

#endif
