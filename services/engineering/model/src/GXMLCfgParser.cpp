/*
 * Reads an XML configuration file into a libxml2 document and reports the outcome as a code. parse
 * checks the path and the file, prepares the library once and only then parses. On success the
 * caller owns the document; on a parser error one trace line gives the reason and position.
 */
#include <techmenu/GXMLCfgParser.hpp>

#include <techmenu/EngLineSink.hpp>

#include <corekit/ZyFileHandle.hpp>
#include <corekit/ZyFileOperations.hpp>
#include <corekit/ZyPath.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <mutex>
#include <string>

namespace
{
CZyTraceScopeDef sDebug("sys_data_engineering_CGXMLCfgParser", "debug");

// libxml2 would print every error to stderr; the last one is read from the
// context instead.
void quiet(void*, xmlErrorPtr) {}
} // namespace

// No recovery (a half-read file is never applied), no network, no DTD, no
// entity substitution, no dictionary shared with the parser context.
int const CGXMLCfgParser::sOptions =
    XML_PARSE_NONET | XML_PARSE_NODICT | XML_PARSE_NOBLANKS | XML_PARSE_PEDANTIC | XML_PARSE_NOXINCNODE;

CGXMLCfgParser::CGXMLCfgParser(std::string const& path) : mPath(path) {}

// call_once lets several threads parse for the first time together: one initialises, the others
// wait until it is done.
void CGXMLCfgParser::initLibrary()
{
    static std::once_flag sOnce;
    std::call_once(sOnce,
                   []
                   {
                       xmlInitParser();
                       LIBXML_TEST_VERSION
                   });
}

int CGXMLCfgParser::parse(xmlDocPtr* document)
{
    // This check and the next return before document is touched, so a caller must not rely on its
    // value after CFG_NO_VALID_FILE.
    CZyPath path(CZyPath::canonify(CZyString(mPath.c_str())));
    if (!path.isValid())
    {
        EngTrace::error(sDebug, "%s is not a valid configuration file", mPath.c_str());
        return CFG_NO_VALID_FILE;
    }
    CZyFileStatus status;
    if (!ZyFileOperations::getFileStatus(path, status))
    {
        return CFG_NO_VALID_FILE;
    }
    initLibrary();
    if (document == nullptr)
    {
        EngTrace::error(sDebug, "Null pointer");
        return CFG_NOT_PARSEABLE;
    }
    *document = nullptr;
    xmlParserCtxtPtr const context = xmlNewParserCtxt();
    if (context == nullptr)
    {
        EngTrace::error(sDebug, "libxml engine error: %s (line %d, column %d)", "no parser context", 0, 0);
        return CFG_NOT_PARSEABLE;
    }
    context->sax->serror = &quiet;
    xmlDocPtr const doc = xmlCtxtReadFile(context, path.c_str(), nullptr, sOptions);
    // A document without a root element counts as a failure too, so CFG_OK implies a root.
    if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr)
    {
        // The error belongs to the context, so it is used before the context is freed; int2 holds
        // the column.
        xmlErrorPtr const e = xmlCtxtGetLastError(context);
        std::string message = e != nullptr && e->message != nullptr ? e->message : "no root element";
        // One trace line: the message's line breaks become blanks.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        {
            message.pop_back();
        }
        for (char& ch : message)
        {
            if (ch == '\n' || ch == '\r')
            {
                ch = ' ';
            }
        }
        EngTrace::error(sDebug, "libxml engine error: %s (line %d, column %d)", message.c_str(),
                        e != nullptr ? e->line : 0, e != nullptr ? e->int2 : 0);
        if (doc != nullptr)
        {
            xmlFreeDoc(doc);
        }
        xmlFreeParserCtxt(context);
        return CFG_NOT_PARSEABLE;
    }
    // The document outlives its context; the caller has to release it with xmlFreeDoc.
    xmlFreeParserCtxt(context);
    *document = doc;
    return CFG_OK;
}
