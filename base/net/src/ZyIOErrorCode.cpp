/*
 * Turns errno values and the byte counts of finished reads and writes into an error_code. The
 * count decides first whether there was an error at all; to_error_code then lets a fixed set of
 * errno values through and folds the rest into ERROR_OTHER. The helpers read errno themselves, so
 * no other call that may set it can come in between.
 */
#include <corekit_net/ZyIOErrorCode.hpp>

#include <cerrno>

namespace ZyIO
{
namespace ZyPrivate
{
int getLastError()
{
    return errno;
}

error_code to_error_code(int err)
{
    switch (err)
    {
    case 0:
        return 0;
    case EINTR:
    case EBADF:
    case EAGAIN:
    case EACCES:
    case EINVAL:
    case EMFILE:
    case EPIPE:
    case EINPROGRESS:
    case ECONNRESET:
    case EISCONN:
    case ENOTCONN:
    case ECONNREFUSED:
        return err;
    default:
        // ETIMEDOUT, for example, has no case above and comes out as ERROR_OTHER.
        return ERROR_OTHER;
    }
}

error_code get_read_some_error_code(int n)
{
    if (n > 0)
    {
        return 0;
    }
    return n == 0 ? error_code(ERROR_END_OF_STREAM) : to_error_code(errno);
}

error_code get_read_all_error_code(int n, int done, int total)
{
    if (done == total)
    {
        return 0;
    }
    // n is the last call's result: 0 with 30 of 100 bytes done means that the stream ended early.
    return n == 0 ? error_code(ERROR_END_OF_STREAM) : to_error_code(errno);
}

error_code get_write_some_error_code(int n)
{
    return n < 0 ? to_error_code(errno) : 0;
}

error_code get_write_all_error_code(int done, int total)
{
    if (done == total)
    {
        return 0;
    }
    // A short write is never reported as success, whatever errno says.
    int const err = errno;
    return err == 0 ? error_code(ERROR_OTHER) : to_error_code(err);
}
} // namespace ZyPrivate
} // namespace ZyIO
