/*
 * Turns rpm's text output into result codes, error details and dependency lists. For a running
 * command, CRpmOutputClassifier takes the output in chunks through feed(), cuts it into lines,
 * remembers the last failure phrase it recognised and settles the type in finish(), which has to
 * come after the last chunk. parseRPMOutput() then maps that type to the package manager's result,
 * and parseDependency() searches the text for the file or dependency at fault. Dependency queries
 * go through findPkgDependencyList() instead, which reads one dependency from each non-blank line.
 * The phrases are English, so rpm has to run in the C locale.
 */
#include <packages/RpmOutput.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_RpmKeeper_executeRPMCommand("sys_swdl_rpm_rpmkeeper_CPackageManagerWorker",
                                                                   "executeRPMCommand");

namespace
{
CZyTraceScopeDef gsScopeParseRPMOutput("sys_swdl_rpm_rpmkeeper_rpmkeeper", "parseRPMOutput");
CZyTraceScopeDef gsScopeParseDependency("sys_swdl_rpm_rpmkeeper_rpmkeeper", "parseDependency");
CZyTraceScopeDef gsScopePopulate("sys_swdl_rpm_rpmkeeper_rpmkeeper", "populateDependencyList");
CZyTraceScopeDef gsScopeFindList("sys_swdl_rpm_rpmkeeper_rpmkeeper", "findPkgDependencyList");
CZyTraceScopeDef gsScopeParseOperator("sys_swdl_rpm_rpmkeeper_rpmkeeper", "parseOperator");

bool contains(std::string const& text, char const* phrase)
{
    return text.find(phrase) != std::string::npos;
}

bool isSpace(char c)
{
    // 9 to 13 are tab, newline, vertical tab, form feed and carriage return. Comparing by hand
    // keeps the locale out and accepts negative char values, which std::isspace does not.
    return c == ' ' || (c >= 9 && c <= 13);
}

// The word at pos (up to a blank or the end); pos then stands after one
// separating blank.
std::string nextWord(std::string const& text, std::size_t& pos)
{
    std::size_t const start = pos;
    while (pos < text.size() && !isSpace(text[pos]))
    {
        ++pos;
    }
    std::string const word = text.substr(start, pos - start);
    // Only a blank is skipped, not a newline. A name at the end of its line therefore leaves pos
    // on the '\n', and the caller's operator check cannot run on into the next line.
    if (pos < text.size() && text[pos] == ' ')
    {
        ++pos;
    }
    return word;
}

// A rich dependency "(a >= 1 or b)" up to its closing parenthesis.
std::string richWord(std::string const& text, std::size_t& pos)
{
    // The caller stands on the opening parenthesis, so depth is 1 after the first step. In "(a or
    // (b and c)) is needed" the first ')' brings it from 2 to 1 and the second ends the word. An
    // unclosed one ends at the newline.
    int depth = 0;
    std::size_t const start = pos;
    for (; pos < text.size() && text[pos] != '\n'; ++pos)
    {
        if (text[pos] == '(')
        {
            ++depth;
        }
        else if (text[pos] == ')' && --depth == 0)
        {
            ++pos;
            break;
        }
    }
    return NRpmKeeper::trimmed(text.substr(start, pos - start));
}

bool isOperatorStart(char c)
{
    return c == '>' || c == '<' || c == '=';
}

// The operator and version that follow a dependency's name, if any.
void readVersion(std::string const& text, std::size_t pos, DSYSSwdlPackageManager::Dependency& dep)
{
    // pos has to stand on the operator. It is a copy, so the caller's position does not move. From
    // ">= 2.0 is needed by x" this takes ">=" and "2.0" and leaves the rest.
    std::string const op = nextWord(text, pos);
    dep.mOperator = NRpmKeeper::parseOperator(op);
    dep.mVersion = CZyString(nextWord(text, pos).c_str());
}
} // namespace

namespace NRpmKeeper
{
std::string trimmed(std::string const& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
    {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1]))
    {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Returns the class of one line, or -1 when no phrase matches. The first match wins, so the order
// of the tests is part of the result.
int classifyLine(std::string const& line, bool firstLine, bool installRules)
{
    // The newline belongs to the comparison, since feed() passes lines with it. When rpm prints
    // nothing and exits with 0, the status line that finish() appends is the first line, and a
    // silent install is thus reported as a broken package.
    if (installRules && firstLine && line == "0\n")
    {
        CZyTraceScope(gsTraceServerScopeDef_RpmKeeper_executeRPMCommand)
            .sendFormattedMessage("RpmKeeper: executeRPMCommand() THIS SEEMS TO BE AN INVALID PACKAGE!!");
        return ERROR_PKG_BROKEN;
    }
    // Has to come before the next test: rpm's message "package X (which is newer than Y) is
    // already installed" contains both phrases.
    if (contains(line, " is newer than"))
    {
        return ERROR_NEWER_PKG_ALREADY_INSTALLED;
    }
    if (contains(line, " already installed"))
    {
        return ERROR_PKG_ALREADY_INSTALLED;
    }
    if (contains(line, " Failed dependencies"))
    {
        return ERROR_PKG_DEPENDENCY;
    }
    if (contains(line, " conflicts with file"))
    {
        return ERROR_FILE_DEPENDENCY;
    }
    if (contains(line, " is not installed"))
    {
        return ERROR_PKG_NOT_INSTALLED;
    }
    // An "error: open" counts only together with the missing file; the other three phrases are
    // enough alone.
    if ((contains(line, "error: open") && contains(line, " No such file")) || contains(line, " Memory fault") ||
        contains(line, "error: unpacking") || contains(line, " non-printable characters found"))
    {
        return ERROR_PKG_BROKEN;
    }
    CZyTraceScope const scope(gsTraceServerScopeDef_RpmKeeper_executeRPMCommand);
    scope.sendFormattedMessage("sOpMsg:= %s", line.c_str());
    scope.sendFormattedMessage("RpmKeeper: executeRPMCommand() Could not find an error string for this line");
    return -1;
}

CRpmOutputClassifier::CRpmOutputClassifier(bool installRules, std::size_t textCap)
    : mInstallRules(installRules), mCap(textCap), mFirst(true), mType(NO_DEPENDENCY_ERROR), mDropped(0)
{
}

void CRpmOutputClassifier::line(std::string const& text)
{
    int const type = classifyLine(text, mFirst, mInstallRules);
    mFirst = false;
    // -1 leaves the earlier finding in place, so progress or unknown lines after a failure do not
    // clear it. Of several recognised lines the last one decides.
    if (type >= 0)
    {
        mType = type;
    }
    // Every line is still classified past the cap: a failure may come last.
    if (mDropped == 0 && mText.size() + text.size() + 1 <= mCap)
    {
        mText += text;
        // A line from feed() normally brings its own newline, so the kept text has a blank line
        // after it: "0\n" is stored as "0\n\n". parseDependency() and splitLines() allow for this.
        mText += '\n';
    }
    else
    {
        mDropped += text.size() + 1;
    }
}

void CRpmOutputClassifier::feed(char const* data, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
    {
        // mPending carries an unfinished line over to the next call, so a phrase split between two
        // reads is still found. The sLinePiece limit keeps output without newlines from growing it
        // without end; each piece then counts as a line.
        mPending += data[i];
        if (data[i] == '\n' || mPending.size() == sLinePiece)
        {
            line(mPending);
            mPending.clear();
        }
    }
}

void CRpmOutputClassifier::finish(int exitStatus, bool appendStatus)
{
    // The rest without a newline goes first, so that the status line comes after all of rpm's
    // output and is the first line only if there was none.
    if (!mPending.empty())
    {
        line(mPending);
        mPending.clear();
    }
    if (appendStatus)
    {
        line(std::to_string(exitStatus) + "\n");
    }
    // rpm fails without a listed phrase on some broken packages.
    if (exitStatus != 0 && mType == NO_DEPENDENCY_ERROR)
    {
        mType = ERROR_PKG_BROKEN;
    }
}

// Classifies output that is already complete, by the same steps as a running command; the kept
// text is discarded.
int classifyOutput(std::string const& output, int exitStatus, bool appendStatus, bool installRules)
{
    CRpmOutputClassifier classifier(installRules);
    classifier.feed(output.data(), output.size());
    classifier.finish(exitStatus, appendStatus);
    return classifier.getType();
}

// Several types share a result: file and package dependencies both give RPM_ERROR_DEPENDENCY, and
// a package that is not installed gives the same value as a broken one. The difference remains
// only in outputType, which parseDependency() needs.
int parseRPMOutput(int outputType)
{
    CZyTraceScope const scope(gsScopeParseRPMOutput);
    switch (outputType)
    {
    case NO_DEPENDENCY_ERROR:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() NO_DEPENDENCY_ERROR");
        return DSYSSwdlPackageManager::RPM_SUCCESS;
    case ERROR_NEWER_PKG_ALREADY_INSTALLED:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() ERROR_NEWER_PKG_ALREADY_INSTALLED");
        return DSYSSwdlPackageManager::RPM_ERROR_NEWER_PACKAGE_INSTALLED;
    case ERROR_PKG_ALREADY_INSTALLED:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() ERROR_PKG_ALREADY_INSTALLED");
        return DSYSSwdlPackageManager::RPM_PACKAGE_ALREADY_INSTALLED;
    case ERROR_PKG_DEPENDENCY:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() ERROR_PKG_DEPENDENCY");
        return DSYSSwdlPackageManager::RPM_ERROR_DEPENDENCY;
    case ERROR_FILE_DEPENDENCY:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() ERROR_FILE_DEPENDENCY");
        return DSYSSwdlPackageManager::RPM_ERROR_DEPENDENCY;
    case ERROR_PKG_BROKEN:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() ERROR_PKG_BROKEN or ERROR_FILE_NOT_FOUND");
        return DSYSSwdlPackageManager::RPM_ERROR_PACKAGE_BROKEN;
    case ERROR_PKG_NOT_INSTALLED:
        scope.sendFormattedMessage("RpmKeeper:RPM Package not installed");
        return DSYSSwdlPackageManager::RPM_ERROR_PACKAGE_BROKEN;
    default:
        scope.sendFormattedMessage("RpmKeeper:parseRPMOutput() DEFAULT");
        return DSYSSwdlPackageManager::RPM_SUCCESS;
    }
}

int parseOperator(std::string const& word)
{
    // The index is the returned value, so the order must not change: ">=" gives 3, which the
    // process test sees as op=3. An unknown word falls back to OP_EQUAL.
    static char const* const kOperators[] = {"=", "<", ">", ">=", "<="};
    for (int i = 0; i < 5; ++i)
    {
        if (word == kOperators[i])
        {
            return i;
        }
    }
    CZyTraceScope(gsScopeParseOperator).sendFormattedMessage("RpmKeeper:parseOperator() No Matching Operator Found! ");
    return DSYSSwdlPackageManager::OP_EQUAL;
}

DSYSSwdlPackageManager::ErrorDetail parseDependency(int outputType, std::string const& output)
{
    CZyTraceScope const scope(gsScopeParseDependency);
    DSYSSwdlPackageManager::ErrorDetail detail;
    if (outputType == ERROR_FILE_DEPENDENCY)
    {
        detail.mConflictType = DSYSSwdlPackageManager::CONFLICT_FILE;
        // "file P from install of X conflicts with file from package Y"
        std::size_t const at = output.find(" conflicts with file");
        // On the first line rfind() finds no newline and returns npos; adding 1 wraps to 0, the
        // start of the text.
        std::size_t const begin = at == std::string::npos ? 0 : output.rfind('\n', at) + 1;
        std::size_t const end = at == std::string::npos ? output.size() : output.find('\n', at);
        std::string const line =
            trimmed(output.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        std::size_t const from = line.find(" from install of ");
        // "file " is 5 characters. For "file /opt/zyt/b.txt from install of ..." from is 19, so 14
        // characters are taken: "/opt/zyt/b.txt". from > 5 rules out an empty path; any other
        // wording is passed on as the whole line.
        if (line.compare(0, 5, "file ") == 0 && from != std::string::npos && from > 5)
        {
            detail.mErrorText = CZyString(line.substr(5, from - 5).c_str());
        }
        else
        {
            detail.mErrorText = CZyString(line.c_str());
        }
        return detail;
    }
    // There is no return here: the text is set and the search for a dependency below still runs.
    // The "0" forms are a lone status line, as rpm or the classifier's kept text has it.
    if (outputType == ERROR_PKG_BROKEN)
    {
        bool const empty = output.empty() || output == "0\n" || output == "0\n\n";
        detail.mErrorText = CZyString(empty ? "This is not a valid package to install" : output.c_str());
    }
    detail.mConflictType = DSYSSwdlPackageManager::CONFLICT_DEPENDENCY;
    // rpm lists the missing dependencies below this heading, and only the first is reported.
    // "Failed dependencies:\n\tzyt-b >= 2.0 is needed by ..." gives label zyt-b, operator 3 and
    // version 2.0.
    std::size_t pos = output.find("dependencies:");
    if (pos == std::string::npos)
    {
        return detail;
    }
    pos = output.find(':', pos) + 1;
    while (pos < output.size() && isSpace(output[pos]))
    {
        ++pos;
    }
    std::string const word = pos < output.size() && output[pos] == '(' ? richWord(output, pos) : nextWord(output, pos);
    detail.mDependency.mDependencyLabel = CZyString(word.c_str());
    // word may be empty when nothing follows the colon; word[0] is then '\0', which the language
    // allows. In "/bin/sh is needed by" the next character is 'i', so no version is read.
    if (word[0] != '(' && pos < output.size() && isOperatorStart(output[pos]))
    {
        readVersion(output, pos, detail.mDependency);
    }
    else
    {
        scope.sendFormattedMessage("RpmKeeper:parseDependency() Version Details not Found");
    }
    return detail;
}

DSYSSwdlPackageManager::Dependency populateDependencyList(std::string const& text)
{
    CZyTraceScope const scope(gsScopePopulate);
    DSYSSwdlPackageManager::Dependency dep;
    std::string const line = trimmed(text);
    if (!line.empty() && line[0] == '(')
    {
        // A rich dependency is one label as a whole.
        dep.mPackageLabel = CZyString(line.c_str());
        dep.mDependencyLabel = dep.mPackageLabel;
        return dep;
    }
    std::size_t pos = 0;
    std::string const word = nextWord(line, pos);
    dep.mPackageLabel = CZyString(word.c_str());
    dep.mDependencyLabel = dep.mPackageLabel;
    // pos > word.size() means that a blank followed the name. For "zyt-b >= 2.0" pos is 6 and the
    // word has 5 characters; for "zyt-b" alone both are 5.
    if (pos > word.size() && pos < line.size() && isOperatorStart(line[pos]))
    {
        scope.sendFormattedMessage("RpmKeeper:populateDependencyList() Version Details Found");
        readVersion(line, pos, dep);
    }
    else
    {
        scope.sendFormattedMessage("RpmKeeper:populateDependencyList() Version Details not Found");
    }
    return dep;
}

void splitLines(std::string const& text, TZyVector<CZyString>& lines)
{
    std::size_t pos = 0;
    while (pos < text.size())
    {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        std::string const line = trimmed(text.substr(pos, end - pos));
        // Blank lines are left out, as they would become dependencies without a name. lines is
        // added to and not cleared first.
        if (!line.empty())
        {
            lines.push_back(CZyString(line.c_str()));
        }
        pos = end + 1;
    }
}

void findPkgDependencyList(std::string const& text, int dependencyType,
                           TZyVector<DSYSSwdlPackageManager::Dependency>& list)
{
    CZyTraceScope const scope(gsScopeFindList);
    if (text.empty())
    {
        scope.sendFormattedMessage("RpmKeeper:findPkgDependencyList() Return Empty dep list!");
        return;
    }
    TZyVector<CZyString> lines;
    splitLines(text, lines);
    for (unsigned int i = 0; i < lines.size(); ++i)
    {
        DSYSSwdlPackageManager::Dependency dep = populateDependencyList(lines[i].getBuffer());
        // The text does not say which kind of list it is, so the caller's type is set on each
        // entry. Entries are appended, and what list already held stays.
        dep.mDependencyType = dependencyType;
        scope.sendFormattedMessage("RpmKeeper:Dependency list pushed");
        list.push_back(dep);
    }
}
} // namespace NRpmKeeper
