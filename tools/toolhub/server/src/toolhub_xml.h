// The tokenizer of toolhub's own small XML dialect, the parser helpers both
// of its file parsers share, and the start-up file parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kTokenMaxText = 2047;

enum TokenType : int32_t
{
    TOKEN_NONE = 0,
    TOKEN_TAG = 4,
    TOKEN_COMMENT = 5,
    TOKEN_VALUE = 6
};

class Token
{
public:
    void clear();
    bool append(char c); // false when the text is full
    int32_t type() const { return type_; }
    void setType(int32_t type) { type_ = type; }
    const char* text() const { return text_; }
    size_t length() const { return length_; }
    bool equals(const char* s) const;

private:
    int32_t type_ = TOKEN_NONE;
    size_t length_ = 0;
    char text_[kTokenMaxText + 1] = {};
};

enum TokenizerError
{
    TOKENIZER_INTERNAL = 0,
    TOKENIZER_END_OF_SOURCE = 1,
    TOKENIZER_LENGTH = 2
};

class XMLTokenizer
{
public:
    // The source stays the caller's and must outlive the reads.
    void setSource(const char* source, size_t length);
    const Token* nextToken(); // nullptr at the end or after an error
    void repeatToken() { repeat_ = true; }
    int32_t tokenType() const { return token_.type(); }
    const char* tokenText() const { return token_.text(); }
    const char* errorMessage() const { return error_; }
    long errorPosition() const { return errorPos_; }
    int errorLine() const { return errorLine_; }
    int errorColumn() const { return errorColumn_; }
    long position() const { return pos_; }
    int line() const { return line_; }
    int column() const { return int(pos_ - lineStart_); }

private:
    int getChar(); // -1 at the end of the source
    void pushBack(char c);
    void setError(int code);
    bool take(char c);

    const char* src_ = nullptr;
    size_t len_ = 0;
    long pos_ = 0;
    long lineStart_ = 0;
    int line_ = 1;
    std::string pushed_;
    bool end_ = false;
    bool repeat_ = false;
    Token token_;
    const char* error_ = nullptr;
    long errorPos_ = -1;
    int errorLine_ = 0;
    int errorColumn_ = 0;
};

enum ParseError
{
    PARSE_NO_ERROR = 0,
    PARSE_INVALID_CONFIG = 1,
    PARSE_TAG_EXPECTED = 2,
    PARSE_TAG_VALUE_EXPECTED = 3,
    PARSE_SINK_RANGE = 4,
    PARSE_TOO_MANY_SINKS = 5,
    PARSE_UNKNOWN = 6,
    PARSE_TOO_MANY_MONITORS = 7,
    PARSE_EXTRA_TOKEN = 9,
    PARSE_TOKENIZER = 10,
    PARSE_INVALID_VERSION = 11
};
const char* parse_error_text(int code);

// Recursive-descent helpers over the tokenizer; the first error counts.
class XmlParser
{
public:
    explicit XmlParser(XMLTokenizer& t) : tok_(t) {}
    int error() const { return error_; }
    const std::string& message() const { return message_; }
    long errorPosition() const { return errorPos_; }
    int errorLine() const { return errorLine_; }
    int errorColumn() const { return errorColumn_; }

protected:
    const Token* next(); // skips comments and declarations
    bool expectTag(const char* tag);
    bool optionalTag(const char* tag);
    bool peekTag(const char* tag);                                                   // looks, never consumes
    bool valueElement(const char* name, std::string& out);                           // <name>v</name>
    bool optionalValue(const char* name, std::string& out, bool* present = nullptr); // false on an error
    bool expectEnd();
    bool fail(int code, const std::string& detail);
    bool failed() const { return error_ != PARSE_NO_ERROR; }

    bool valueAfterOpen(const char* name, std::string& out); // the opening tag is read

    XMLTokenizer& tok_;

private:
    int error_ = PARSE_NO_ERROR;
    std::string message_;
    long errorPos_ = -1;
    int errorLine_ = 0;
    int errorColumn_ = 0;
};

// A parsed configuration file.
struct toolhub_monitor_spec
{
    std::string tool_name;
    int32_t trigger_id = 0;
    std::string item, op, value, mode = "cont";
    std::vector<int32_t> action_ids;
};

struct toolhub_tool_spec
{
    int32_t action_id = 0;
    std::string name, version;
    uint32_t start_delay = 0;
    int32_t action_type = 1;
    std::vector<int32_t> sinks;
    bool has_filesink_path = false;
    std::string filesink_path;
    std::vector<std::string> args;
    std::vector<toolhub_monitor_spec> monitors;
};

struct toolhub_base_spec
{
    int32_t keep_plugins_loaded = -1;
    int32_t ktrace_by_hand = -1;
    int32_t connect_sink_retry = -1;
    bool has_filesink_path = false;
    std::string filesink_path;
    int32_t load_from_external = -1;
    int32_t config_id = -1;
    int32_t config_action = 1; // 1 exec, 2 write
    int32_t verbose_level = 1;
    int32_t screen_messages = 0;
};

struct toolhub_env_entry
{
    bool has_process = false, has_key = false, has_value = false;
    std::string process, key, value;
};

struct toolhub_section
{
    std::string node_name;
    toolhub_base_spec base;
    std::vector<toolhub_tool_spec> tools;
    std::vector<int32_t> startup, attach;
    std::vector<toolhub_env_entry> env;
};

struct toolhub_config
{
    std::vector<toolhub_section> sections;
};

// Parses a configuration text; false with the parser's error.
class toolhub_config_parser : public XmlParser
{
public:
    using XmlParser::XmlParser;
    bool parse(toolhub_config& out);

private:
    bool section(toolhub_section& s);
    bool base(toolhub_base_spec& b);
    bool tool(toolhub_tool_spec& t);
    bool monitor(toolhub_monitor_spec& m);
    bool idList(const char* close, std::vector<int32_t>& ids, const char* what);
    bool env(std::vector<toolhub_env_entry>& entries);
};

struct toolhub_startup_config
{
    std::string local_config_path;
    std::string external_config_path;
    int32_t verbose_level = -1;
};

class toolhub_startup_xml_parser : public XmlParser
{
public:
    using XmlParser::XmlParser;
    bool parse(toolhub_startup_config& out);
};

// Reads the start-up file; nothing when it is missing or bad.
std::optional<toolhub_startup_config> toolhub_startup_parser(const char* path, int verbose);

// The whole file as one NUL-terminated text; false (errno) when it cannot be
// opened, a short read sets *short_read.
bool toolhub_read_file(const char* path, std::string& out, bool* short_read);
