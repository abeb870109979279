#ifndef PACKAGES_RPMOUTPUT_HPP
#define PACKAGES_RPMOUTPUT_HPP

// What RpmKeeper makes of the rpm tool's output: the classification of its
// lines into an output type, the result code of a type, the error detail of
// a failed install or erase and the records of a dependency listing. Plain
// functions on text, so that they can be tested on captured output.
#include <interfaces/DSYSSwdlPackageManager.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstddef>
#include <string>

namespace NRpmKeeper
{
enum ERpmOutputType
{
    NO_DEPENDENCY_ERROR = 0,
    ERROR_NEWER_PKG_ALREADY_INSTALLED = 1,
    ERROR_PKG_ALREADY_INSTALLED = 2,
    ERROR_PKG_DEPENDENCY = 3,
    ERROR_FILE_DEPENDENCY = 4,
    ERROR_PKG_BROKEN = 5,
    ERROR_PKG_NOT_INSTALLED = 8
};

// Reads one command's output as it arrives: lines of at most 1023
// characters with their newline (a longer line in pieces of 1023), each
// classified and kept with one more newline, up to a cap on the kept text.
class CRpmOutputClassifier
{
public:
    static std::size_t const sLinePiece = 1023;
    static std::size_t const sTextCap = 4u * 1024u * 1024u;

    // installRules: a first line "0" marks the package invalid (an install
    // prints progress, so a silent one failed).
    explicit CRpmOutputClassifier(bool installRules, std::size_t textCap = sTextCap);

    void feed(char const* data, std::size_t n);
    // End of the output: the partial last line, then (appendStatus) the exit
    // status as one more line; a failed exit without a listed phrase is a
    // broken package.
    void finish(int exitStatus, bool appendStatus);

    int getType() const { return mType; }
    std::string const& getText() const { return mText; }
    std::size_t getDroppedBytes() const { return mDropped; }

private:
    void line(std::string const& text);

    bool mInstallRules;
    std::size_t mCap;
    bool mFirst;
    int mType;
    std::string mPending;
    std::string mText;
    std::size_t mDropped;
};

// The type a line sets, or -1 when it holds no listed phrase.
int classifyLine(std::string const& line, bool firstLine, bool installRules);
// The whole captured output of one command at once.
int classifyOutput(std::string const& output, int exitStatus, bool appendStatus, bool installRules);

// The result code of an output type.
int parseRPMOutput(int outputType);
int parseOperator(std::string const& word);
// The error detail of a failed install or erase (mPackageLabel left empty).
DSYSSwdlPackageManager::ErrorDetail parseDependency(int outputType, std::string const& output);
// One line of a --requires, --conflicts or --provides listing.
DSYSSwdlPackageManager::Dependency populateDependencyList(std::string const& line);
void findPkgDependencyList(std::string const& text, int dependencyType,
                           TZyVector<DSYSSwdlPackageManager::Dependency>& list);
// The trimmed non-empty lines of a text.
void splitLines(std::string const& text, TZyVector<CZyString>& lines);
std::string trimmed(std::string const& text);
} // namespace NRpmKeeper

#endif
