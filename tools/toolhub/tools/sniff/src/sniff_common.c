/* The text watchers' patterns, their decision for each text and their
 * monitors. */
#define _GNU_SOURCE
#include "sniff_common.h"

#include <toolhub/toolhub_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* set by the monitor activation in a host thread, read by the tool thread */
static int g_regex_active;
static int g_toolexit_active;
static int g_tool_id;

int sniff_tool_id(void)
{
    return __atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE);
}

int CreateRegExp(regex_t* re, const char* pattern)
{
    memset(re, 0, sizeof *re);
    /* REG_NOSUB fits callers that only ask whether a text matches, which is why regexec is called
       with 0 and NULL for the submatches. */
    const int rc = regcomp(re, pattern, REG_EXTENDED | REG_NOSUB);
    if (rc != 0)
    {
        char text[513];
        regerror(rc, re, text, sizeof text);
        _tbox_printf(sniff_tool_id(), "%s(): %s (%s)", "CreateRegExp", text, pattern);
    }
    return rc;
}

void sniff_begin(int tool_id)
{
    __atomic_store_n(&g_tool_id, tool_id, __ATOMIC_RELEASE);
    /* Both flags go to 0 before monitor_activate_tool is registered; cleared afterwards, they
       could wipe out an activation that had just come in. */
    __atomic_store_n(&g_regex_active, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_toolexit_active, 0, __ATOMIC_RELEASE);
    set_wait_for_stop(0);
    set_tool_callback_func(0, stop_tool);
    set_tool_callback_func(2, monitor_activate_tool);
}

void sniff_set_patterns(sniff_patterns* p, int argc, char** argv, int first)
{
    /* Overwrites the pointers without freeing them, so p must be new or have gone through
       sniff_free. With first = 2 and argc = 4, argv[2] becomes the search and argv[3] the start
       pattern, and the end stays null. */
    memset(p, 0, sizeof *p);
    for (int i = first, n = 0; i < argc; ++i, ++n)
    {
        if (n < 3)
            p->text[n] = strdup(argv[i]);
        else
            _tbox_printf(sniff_tool_id(), "too many arguments\n");
    }
}

void sniff_compile(sniff_patterns* p)
{
    /* A failure is kept as -1, so a second call neither tries that pattern again nor repeats its
       error line. */
    for (int i = 0; i < 3; ++i)
        if (p->text[i] && p->compiled[i] == 0)
            p->compiled[i] = CreateRegExp(&p->re[i], p->text[i]) == 0 ? 1 : -1;
}

void sniff_free(sniff_patterns* p)
{
    for (int i = 0; i < 3; ++i)
    {
        if (p->compiled[i] == 1)
            regfree(&p->re[i]);
        free(p->text[i]);
        p->text[i] = NULL;
        p->compiled[i] = 0;
    }
}

static int matches(const sniff_patterns* p, int which, const char* text)
{
    return p->compiled[which] == 1 && regexec(&p->re[which], text, 0, NULL, 0) == 0;
}

/* A small state machine held in p. While text[SNIFF_START] is set, texts are dropped until one
   matches it; that text is printed and the pattern removed, which moves later calls on to the end
   and search checks. A start pattern that failed to compile never matches, so nothing gets
   printed. */
int sniff_take(sniff_patterns* p, const char* text, sniff_output_fn output, void* context)
{
    if (!p->text[SNIFF_SEARCH])
    {
        regex_observer(text);
        return 0;
    }
    if (p->text[SNIFF_START])
    {
        if (!matches(p, SNIFF_START, text))
            return 0;
        output(text, context);
        /* from now on as if none had been given */
        if (p->compiled[SNIFF_START] == 1)
            regfree(&p->re[SNIFF_START]);
        free(p->text[SNIFF_START]);
        p->text[SNIFF_START] = NULL;
        p->compiled[SNIFF_START] = 0;
        return 0;
    }
    /* Checked before the search pattern, so the closing text is printed once, whether or not it
       also matches the search. */
    if (p->text[SNIFF_END] && matches(p, SNIFF_END, text))
    {
        output(text, context);
        return 1;
    }
    if (matches(p, SNIFF_SEARCH, text))
        output(text, context);
    return 0;
}

static int regexTest(const toolhub_tool_monitor_activate* r, void* context)
{
    const char* line = (const char*)context;
    /* a pattern that did not compile is zeroed and matches nothing */
    const int found = r->pattern.buffer != NULL && regexec(&r->pattern, line, 0, NULL, 0) == 0;
    if (r->op == TOOLHUB_OP_EQ)
    {
        if (found)
            _tbox_printf(sniff_tool_id(), "monitor: found matching pattern \"%s\"", line);
        return found;
    }
    if (r->op == TOOLHUB_OP_NE)
    {
        if (!found)
            _tbox_printf(sniff_tool_id(), "monitor: not found matching pattern (== ok for ne operation) \"%s\"", line);
        return !found;
    }
    return -1;
}

void regex_observer(const char* line)
{
    if (__atomic_load_n(&g_regex_active, __ATOMIC_ACQUIRE))
        _tbox_monitor_evaluate(SNIFF_REGEX_LIST, regexTest, (void*)line);
}

static int toolexitTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare((double)*(const int*)context, r->op, (double)atoi(r->value));
}

void toolexit_observer(int value)
{
    if (__atomic_load_n(&g_toolexit_active, __ATOMIC_ACQUIRE))
        _tbox_monitor_evaluate(SNIFF_TOOLEXIT_LIST, toolexitTest, &value);
}

int monitor_activate_tool(void* arg)
{
    toolhub_tool_monitor_activate* m = (toolhub_tool_monitor_activate*)arg;
    if (!m)
        return 1;
    if (strcmp(m->item, "regex") == 0)
    {
        /* The list is filled before the flag is released; an acquire load in regex_observer that
           sees 1 therefore also sees the list. */
        set_monitor_data(SNIFF_REGEX_LIST, m);
        __atomic_store_n(&g_regex_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    if (strcmp(m->item, "toolexit") == 0)
    {
        set_monitor_data(SNIFF_TOOLEXIT_LIST, m);
        __atomic_store_n(&g_toolexit_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    _tbox_printf_err(sniff_tool_id(), "monitor: invalid trigger id (%d)", m->monitor_id);
    /* A rejected item is freed here, while the accepted ones are handed to set_monitor_data and
       not freed by this function. */
    free(m);
    return 1;
}

int stop_tool(void* arg)
{
    (void)arg;
    set_wait_for_stop(1);
    return 0;
}
