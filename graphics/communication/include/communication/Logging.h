/* The logging functions of libcommunication: plain C names, printf style.
 * COMM_LOG, COMM_ERROR and COMM_WARNING write one line to the system log,
 * COMM_KERNEL_LOG inserts it into the kernel event trace. One process-wide
 * lock keeps lines of different threads apart. */
#ifndef COMMUNICATION_LOGGING_H
#define COMMUNICATION_LOGGING_H

#ifdef __cplusplus
extern "C"
{
#endif

/* System-log code of every line of the library. */
#define COMM_SLOG_CODE 0x204E24
/* Event code of the kernel-trace lines. */
#define COMM_KERNEL_EVENT 100

    void logging_init(void);
    void COMM_LOG(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void COMM_ERROR(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void COMM_WARNING(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void COMM_KERNEL_LOG(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
#endif
