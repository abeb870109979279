#ifndef TECHMENU_GXMLCFGPARSER_HPP
#define TECHMENU_GXMLCFGPARSER_HPP

// Reads the menu configuration file into a libxml2 document. One parser
// context per parse and no shared dictionary: the document may move to
// another thread and outlive the parser. A file that is not well-formed
// gives no document at all.
#include <libxml/tree.h>

#include <string>

class CGXMLCfgParser
{
public:
    enum EResult
    {
        CFG_OK = 0,
        CFG_NO_VALID_FILE = 1,
        CFG_NOT_PARSEABLE = 2
    };

    explicit CGXMLCfgParser(std::string const& path);

    // CFG_OK with *document set (the caller owns it), else no document.
    int parse(xmlDocPtr* document);

    // Once per process, before the first parse on any thread.
    static void initLibrary();

    static int const sOptions;

private:
    std::string mPath;
};

#endif
