#ifndef TECHMENU_CFGREADJOB_HPP
#define TECHMENU_CFGREADJOB_HPP

// The one read of the menu configuration: a job on the file worker parses
// the file and hands the result to the service thread as an internal event.
// The job touches only its path, its parser and the new document.
#include <runtime/ZyJob.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <libxml/tree.h>

#include <string>

// The result of the read: the parser's code (0 read, 1 no valid file,
// 2 not parseable) and, for code 0, the document. Whoever takes the
// document owns it; one that nobody took goes with the event.
class CEngineeringCfgReadEvent : public TZyTypedEvent<CEngineeringCfgReadEvent>
{
public:
    CEngineeringCfgReadEvent(int errorCode, xmlDocPtr document);
    ~CEngineeringCfgReadEvent() override;

    int getErrorCode() const { return mErrorCode; }
    // The document, now the caller's; null after the first call.
    xmlDocPtr takeDocument() const;

    static CZyClassID const sClassID;

private:
    int mErrorCode;
    mutable xmlDocPtr mpDocument;
};

typedef IZyTypedEventConsumer<CEngineeringCfgReadEvent> IEngineeringCfgReadConsumer;

class CCfgReadJob : public CZyJob
{
public:
    // Prepares libxml2 in the creating thread, before the worker parses.
    explicit CCfgReadJob(std::string const& path);
    bool execute(int& scratch) override;

private:
    std::string mPath;
};

#endif
