// The start-up file: directories and verbose level before the configuration.
#include "toolhub_internal.h"
#include "toolhub_xml.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr size_t kMaxPath = 199;

} // namespace

bool toolhub_startup_xml_parser::parse(toolhub_startup_config& out)
{
    std::string level;
    bool has_level = false;
    if (!expectTag("<toolhub-startup-config>") || !optionalValue("local_config_path", out.local_config_path) ||
        !optionalValue("external_config_path", out.external_config_path) ||
        !optionalValue("toolhub_verbose_level", level, &has_level) || !expectTag("</toolhub-startup-config>") ||
        !expectEnd())
        return false;
    out.verbose_level = has_level ? int32_t(strtol(level.c_str(), nullptr, 10)) : -1;
    return true;
}

std::optional<toolhub_startup_config> toolhub_startup_parser(const char* path, int verbose)
{
    std::string text;
    bool short_read = false;
    if (!toolhub_read_file(path, text, &short_read))
    {
        toolhub_log_error("[toolhub] ignored: '%s' - %s", path, strerror(errno));
        return std::nullopt;
    }
    if (short_read)
    {
        printf("[toolhub] %s - error while reading file\n", path);
        toolhub_log_error("[toolhub] %s - error while reading file", path);
        return std::nullopt;
    }
    XMLTokenizer tok;
    tok.setSource(text.c_str(), text.size());
    toolhub_startup_xml_parser parser(tok);
    toolhub_startup_config cfg;
    if (!parser.parse(cfg))
    {
        printf("[toolhub] startup parser: %s (line %d, column %d)\n", parser.message().c_str(), parser.errorLine(),
               parser.errorColumn());
        toolhub_log_error("[toolhub] startup parser: %s (line %d, column %d)", parser.message().c_str(),
                          parser.errorLine(), parser.errorColumn());
        return std::nullopt;
    }
    if (cfg.local_config_path.size() > kMaxPath)
        cfg.local_config_path.resize(kMaxPath);
    if (cfg.external_config_path.size() > kMaxPath)
        cfg.external_config_path.resize(kMaxPath);
    printf("pStartup->_local_config_path: '%s'\n", cfg.local_config_path.c_str());
    toolhub_log_notice("[toolhub] startup parsing %s done", path);
    if (verbose)
        printf("[toolhub] startup parsing %s done, thread: %d\n", path, int(gettid()));
    return cfg;
}
