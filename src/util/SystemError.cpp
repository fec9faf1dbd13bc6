#include "util/SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

std::string SystemErrorText(const char* what) {
#ifdef _WIN32
    const DWORD code = ::GetLastError();
    char text[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, text, sizeof text, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    // FormatMessage ends its sentence with a full stop and a line break.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
#else
    const std::string message = std::strerror(errno);
#endif
    return std::string(what) + ": " + message;
}
