#ifndef TECHMENU_ENGLINESINK_HPP
#define TECHMENU_ENGLINESINK_HPP

// Where the menu model writes its lines: the trace scope of each line by
// default, or a sink installed in its place (tests read the lines there).
// The sink may be called from the configuration worker too.
#include <string>
#include <vector>

class CZyTraceScopeDef;

class IEngLineSink
{
public:
    virtual ~IEngLineSink() = default;
    // level: ZyTraceLevel::MESSAGE, WARNING or ERROR.
    virtual void line(CZyTraceScopeDef const& scope, unsigned char level, char const* text) = 0;
};

namespace EngTrace
{
// Null restores the trace scopes.
void setSink(IEngLineSink* sink);

void message(CZyTraceScopeDef const& scope, char const* format, ...) __attribute__((format(printf, 2, 3)));
void warning(CZyTraceScopeDef const& scope, char const* format, ...) __attribute__((format(printf, 2, 3)));
void error(CZyTraceScopeDef const& scope, char const* format, ...) __attribute__((format(printf, 2, 3)));
// Each line as a message.
void lines(CZyTraceScopeDef const& scope, std::vector<std::string> const& texts);
} // namespace EngTrace

#endif
