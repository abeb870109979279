/*
 * Parses the menu configuration in a job and sends the result code and document on as an event,
 * which owns the document until it is taken out.
 */
#include <techmenu/CfgReadJob.hpp>

#include <techmenu/EngLineSink.hpp>
#include <techmenu/GXMLCfgParser.hpp>

#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sExecute("sys_data_engineering_CCfgReadJob", "execute");
} // namespace

CZyClassID const CEngineeringCfgReadEvent::sClassID("CEngineeringCfgReadEvent");

CEngineeringCfgReadEvent::CEngineeringCfgReadEvent(int errorCode, xmlDocPtr document)
    : mErrorCode(errorCode), mpDocument(document)
{
}

CEngineeringCfgReadEvent::~CEngineeringCfgReadEvent()
{
    if (mpDocument != nullptr)
    {
        xmlFreeDoc(mpDocument);
    }
}

xmlDocPtr CEngineeringCfgReadEvent::takeDocument() const
{
    // Ownership passes to the caller even through a const event: a second call returns null and
    // the destructor then frees nothing.
    xmlDocPtr const d = mpDocument;
    mpDocument = nullptr;
    return d;
}

CCfgReadJob::CCfgReadJob(std::string const& path) : mPath(path)
{
    CGXMLCfgParser::initLibrary();
}

bool CCfgReadJob::execute(int&)
{
    xmlDocPtr document = nullptr;
    int code = 0;
    {
        CGXMLCfgParser parser(mPath);
        code = parser.parse(&document);
    }
    EngTrace::message(sExecute, "CCfgReadJob::execute errorCode=%d", code);
    (new CEngineeringCfgReadEvent(code, document))->send();
    // True after a failed parse too; the outcome travels in the event's code.
    return true;
}
