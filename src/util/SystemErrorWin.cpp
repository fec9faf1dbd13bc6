// The system's words for GetLastError().

#include "util/SystemError.h"

#include <windows.h>

std::string SystemErrorMessage() {
    const DWORD code = ::GetLastError();
    char text[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, text, sizeof text, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(code);
    // FormatMessage ends its sentence with a full stop and a line break.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}
