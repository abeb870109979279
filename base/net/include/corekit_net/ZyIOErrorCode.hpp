#ifndef COREKIT_NET_ZYIOERRORCODE_HPP
#define COREKIT_NET_ZYIOERRORCODE_HPP

// The error code of every operation of the networking library.
//   0   success
//   -1  end of stream (a read returned 0, or the peer hung up)
//   -2  any other failure (unlisted errno, error condition, failed set-up)
//   otherwise one of EINTR, EBADF, EAGAIN, EACCES, EINVAL, EMFILE, EPIPE,
//   EINPROGRESS, ECONNRESET, EISCONN, ENOTCONN, ECONNREFUSED, passed through
//   with the platform's errno value.
#include <cstdint>

namespace ZyIO
{
typedef std::int32_t error_code;

enum
{
    ERROR_NONE = 0,
    ERROR_END_OF_STREAM = -1,
    ERROR_OTHER = -2
};

namespace ZyPrivate
{
int getLastError();
error_code to_error_code(int err);

error_code get_read_some_error_code(int n);
error_code get_read_all_error_code(int n, int done, int total);
error_code get_write_some_error_code(int n);
error_code get_write_all_error_code(int done, int total);
} // namespace ZyPrivate
} // namespace ZyIO

#endif
