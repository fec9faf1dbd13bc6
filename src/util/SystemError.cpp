#include "util/SystemError.h"

std::string SystemErrorText(const char* what) {
    // First, before anything can change the error.
    const std::string message = SystemErrorMessage();
    return std::string(what) + ": " + message;
}
