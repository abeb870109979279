/* What the system-log and the file text watchers share: their patterns, the
 * decision for each text and their monitors. Compiled into each of them. */
#ifndef SNIFF_COMMON_H
#define SNIFF_COMMON_H

#include <regex.h>

#define SNIFF_REGEX_LIST 1
#define SNIFF_TOOLEXIT_LIST 2

typedef struct sniff_patterns
{
    char* text[3]; /* search, start, end; null when not given */
    regex_t re[3];
    int compiled[3]; /* 1 compiled, -1 failed (matches nothing), 0 not yet */
} sniff_patterns;

enum
{
    SNIFF_SEARCH = 0,
    SNIFF_START = 1,
    SNIFF_END = 2
};

/* The tool's own output: prints one taken text and offers it to the regex
 * monitor. Each tool has its own. */
typedef void (*sniff_output_fn)(const char* text, void* context);

/* Compiles pattern into re; on failure the error line goes to the tool's
 * output. 0 or the regcomp error. */
int CreateRegExp(regex_t* re, const char* pattern);

/* Options common to both tools' start: tool id, handlers, observers off. */
void sniff_begin(int tool_id);
int sniff_tool_id(void);

/* The positional arguments from first on become the patterns; further ones
 * print "too many arguments". */
void sniff_set_patterns(sniff_patterns* p, int argc, char** argv, int first);
void sniff_compile(sniff_patterns* p);
void sniff_free(sniff_patterns* p);

/* Steps of one text: offered, printed or skipped. 1 when the end pattern
 * matched (the text was printed and the tool ends). */
int sniff_take(sniff_patterns* p, const char* text, sniff_output_fn output, void* context);

void regex_observer(const char* line);
void toolexit_observer(int value);
int monitor_activate_tool(void* arg);
int stop_tool(void* arg);

#endif
