// Token, XMLTokenizer and the parser helpers of toolhub's XML dialect.
#include "toolhub_xml.h"

#include <plat/fd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

void Token::clear()
{
    type_ = TOKEN_NONE;
    length_ = 0;
    text_[0] = '\0';
}

bool Token::append(char c)
{
    if (length_ >= size_t(kTokenMaxText))
        return false;
    text_[length_++] = c;
    text_[length_] = '\0';
    return true;
}

bool Token::equals(const char* s) const
{
    return strcmp(text_, s) == 0;
}

void XMLTokenizer::setSource(const char* source, size_t length)
{
    *this = XMLTokenizer();
    src_ = source;
    len_ = length;
}

int XMLTokenizer::getChar()
{
    if (!pushed_.empty())
    {
        const unsigned char c = static_cast<unsigned char>(pushed_.back());
        pushed_.pop_back();
        return c;
    }
    if (size_t(pos_) >= len_ || src_[pos_] == '\0')
        return -1;
    const unsigned char c = static_cast<unsigned char>(src_[pos_++]);
    if (c == '\n')
    {
        ++line_;
        lineStart_ = pos_;
    }
    return c;
}

void XMLTokenizer::pushBack(char c)
{
    pushed_.push_back(c);
}

void XMLTokenizer::setError(int code)
{
    if (error_)
        return;
    switch (code)
    {
    case TOKENIZER_INTERNAL:
        error_ = "An internal error occured";
        break;
    case TOKENIZER_END_OF_SOURCE:
        error_ = "unexpected end of source";
        break;
    case TOKENIZER_LENGTH:
        error_ = "token length exceeded";
        break;
    default:
        error_ = "Unkown error occured";
        break;
    }
    errorPos_ = pos_;
    errorLine_ = line_;
    errorColumn_ = column();
}

bool XMLTokenizer::take(char c)
{
    if (token_.append(c))
        return true;
    setError(TOKENIZER_LENGTH);
    return false;
}

const Token* XMLTokenizer::nextToken()
{
    if (end_ || error_)
        return nullptr;
    if (repeat_)
    {
        repeat_ = false;
        return &token_;
    }
    token_.clear();
    int c;
    // Bytes are classified as unsigned char: a UTF-8 byte is no blank,
    // letter or punctuation and is skipped between tokens.
    while ((c = getChar()) >= 0 && !isalnum(c) && !ispunct(c))
    {
    }
    if (c < 0)
    {
        end_ = true;
        return nullptr;
    }
    if (c != '<')
    {
        token_.setType(TOKEN_VALUE);
        if (!take(char(c)))
            return nullptr;
        while ((c = getChar()) >= 0)
        {
            if (c == '<')
            {
                pushBack(char(c));
                break;
            }
            if (!take(char(c)))
                return nullptr;
        }
        return &token_;
    }
    token_.setType(TOKEN_TAG);
    if (!take(char(c)))
        return nullptr;
    for (;;)
    {
        c = getChar();
        if (c < 0)
        {
            setError(TOKENIZER_END_OF_SOURCE);
            return nullptr;
        }
        if (!take(char(c)))
            return nullptr;
        if (c != '>')
            continue;
        const char* t = token_.text();
        const size_t n = token_.length();
        if (strncmp(t, "<!--", 4) != 0)
            return &token_;
        token_.setType(TOKEN_COMMENT);
        if (n >= 7 && strcmp(t + n - 3, "-->") == 0)
            return &token_;
    }
}

const char* parse_error_text(int code)
{
    switch (code)
    {
    case PARSE_NO_ERROR:
        return "eNoError";
    case PARSE_INVALID_CONFIG:
        return "eInvalidConfig";
    case PARSE_TAG_EXPECTED:
        return "eTagExpected";
    case PARSE_TAG_VALUE_EXPECTED:
        return "eTagValueExpected";
    case PARSE_SINK_RANGE:
        return "value for sink out of range";
    case PARSE_TOO_MANY_SINKS:
        return "too many sinks specified";
    case PARSE_EXTRA_TOKEN:
        return "eExtraTokenAfterEnd";
    case PARSE_TOKENIZER:
        return "eTokenizerError";
    case PARSE_INVALID_VERSION:
        return "eInvalidConfigVersion";
    default:
        return "unknown error";
    }
}

namespace
{
bool endsWith(const Token* t, const char* tail)
{
    const size_t n = strlen(tail);
    return t->length() >= n && strcmp(t->text() + t->length() - n, tail) == 0;
}
} // namespace

bool XmlParser::fail(int code, const std::string& detail)
{
    if (failed())
        return false;
    error_ = code;
    message_ = parse_error_text(code);
    if (code != PARSE_TAG_VALUE_EXPECTED && !(code == PARSE_INVALID_CONFIG && detail.empty()))
        message_ += " " + detail;
    if (code == PARSE_TOKENIZER)
    {
        errorPos_ = tok_.errorPosition();
        errorLine_ = tok_.errorLine();
        errorColumn_ = tok_.errorColumn();
    }
    else
    {
        errorPos_ = tok_.position();
        errorLine_ = tok_.line();
        errorColumn_ = tok_.column();
    }
    return false;
}

const Token* XmlParser::next()
{
    if (failed())
        return nullptr;
    for (;;)
    {
        const Token* t = tok_.nextToken();
        if (!t)
        {
            if (tok_.errorMessage())
                fail(PARSE_TOKENIZER, tok_.errorMessage());
            return nullptr;
        }
        if (t->type() == TOKEN_COMMENT)
            continue;
        if (t->type() == TOKEN_TAG && strstr(t->text(), "<?xml version") && endsWith(t, "?>"))
            continue;
        if (t->type() == TOKEN_TAG && strstr(t->text(), "<!DOCTYPE"))
            continue;
        return t;
    }
}

bool XmlParser::expectTag(const char* tag)
{
    const Token* t = next();
    if (failed())
        return false;
    if (!t || t->type() != TOKEN_TAG || !t->equals(tag))
        return fail(PARSE_TAG_EXPECTED, tag);
    return true;
}

bool XmlParser::peekTag(const char* tag)
{
    const Token* t = next();
    if (!t)
        return false;
    tok_.repeatToken();
    return t->type() == TOKEN_TAG && t->equals(tag);
}

bool XmlParser::optionalTag(const char* tag)
{
    const Token* t = next();
    if (!t)
        return false;
    if (t->type() == TOKEN_TAG && t->equals(tag))
        return true;
    tok_.repeatToken();
    return false;
}

bool XmlParser::valueAfterOpen(const char* name, std::string& out)
{
    const Token* t = next();
    if (failed())
        return false;
    if (!t || t->type() != TOKEN_VALUE)
        return fail(PARSE_TAG_VALUE_EXPECTED, "");
    out = t->text();
    return expectTag((std::string("</") + name + ">").c_str());
}

bool XmlParser::valueElement(const char* name, std::string& out)
{
    return expectTag((std::string("<") + name + ">").c_str()) && valueAfterOpen(name, out);
}

bool XmlParser::optionalValue(const char* name, std::string& out, bool* present)
{
    if (present)
        *present = false;
    if (!optionalTag((std::string("<") + name + ">").c_str()))
        return !failed();
    if (present)
        *present = true;
    return valueAfterOpen(name, out);
}

bool XmlParser::expectEnd()
{
    const Token* t = next();
    if (t)
        return fail(PARSE_EXTRA_TOKEN, t->text());
    return !failed();
}

bool toolhub_read_file(const char* path, std::string& out, bool* short_read)
{
    *short_read = false;
    const int fd = plat_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (plat_fstat(fd, &st) != 0)
    {
        const int e = errno;
        plat_close(fd);
        errno = e;
        return false;
    }
    out.assign(size_t(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size())
    {
        const ssize_t n = plat_read(fd, &out[got], out.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    plat_close(fd);
    *short_read = got < out.size();
    out.resize(got);
    return true;
}
