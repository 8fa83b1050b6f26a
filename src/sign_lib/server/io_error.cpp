/*
 * Names errno values with kind names and renders an IoError's kind, message and raw code for log
 * lines. An error built without a code reports kind "Other", its own detail text as the message,
 * and "None" as its raw code.
 */
#include "sign_lib/server/io_error.hpp"

#include <cerrno>

#include "sign_lib/platform/platform.hpp"

namespace sign_lib::server {

// Several codes share one name: EPERM and EACCES both give PermissionDenied. Any value not listed,
// zero included, gives Uncategorized.
std::string io_kind_name(int error) {
  switch (error) {
    case ENOENT:
      return "NotFound";
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    case EAGAIN:
      return "WouldBlock";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case EINTR:
      return "Interrupted";
    case ENOMEM:
      return "OutOfMemory";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case ENOSYS:
      return "Unsupported";
    default:
      return "Uncategorized";
  }
}

std::string IoError::kind_name() const { return code ? io_kind_name(*code) : "Other"; }

// With a code, the message is the platform's text for that errno, and `detail` is ignored.
std::string IoError::message() const { return code ? platform::errno_text(*code) : detail; }

// Example: code 98 gives "Some(98)"; no code gives "None".
std::string IoError::raw_os_error_debug() const {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace sign_lib::server
