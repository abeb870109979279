#ifndef SETTINGS_TOOLS_BF_LOG_H
#define SETTINGS_TOOLS_BF_LOG_H

/* The tool's logger: a message is written when its level is at least the
 * configured one, to the destination of the configured level. */
#define BF_INFO 1
#define BF_WARNING 2
#define BF_ERROR 3

#define BF_LOG_STREAM 0
#define BF_LOG_SLOG 1
#define BF_LOG_BOTH 2

void bf_log_setup(const char* program, int level, int type);
void bf_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
