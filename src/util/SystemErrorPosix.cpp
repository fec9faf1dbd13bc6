// The system's words for errno.

#include "util/SystemError.h"

#include <cerrno>
#include <cstring>

std::string SystemErrorMessage() {
    return std::strerror(errno);
}
