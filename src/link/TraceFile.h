#pragma once
// The file the wire trace goes to, opened so that the trace can never harm
// what the name leads to, and written so that it can never hold the program.
//
// Opening never blocks, and what a name may lead to:
// - "-": standard output.
// - A name that leads to nothing: a new file, made there and nowhere else
//   (never through a symbolic link, never over a file made meanwhile).
// - A FIFO of the user's that a program reads.
// - A regular file of the user's that is empty or is a wire trace (begins
//   with TraceHeadingStart): emptied, then written.
// Anything else is refused with the reason, and left as it was: a symbolic
// link, a folder, a device or socket, a file of another user, a regular file
// that is not a trace, a FIFO that nobody reads.
//
// Plain C++; one backend per platform (TraceFilePosix.cpp).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// How every wire trace begins; what makes an existing file a trace.
inline constexpr std::string_view TraceHeadingStart = "# WinTovaldrin wire trace";

class TTraceFile {
public:
    TTraceFile() = default;
    ~TTraceFile(); // closes the file
    TTraceFile(const TTraceFile&) = delete;
    TTraceFile& operator=(const TTraceFile&) = delete;

    // path: the name's bytes as given. False, with the reason in *error
    // ("it is a symbolic link; ..."), when the name is refused or the file
    // cannot be opened.
    bool Open(const std::string& path, std::string* error);

    // Writes the start of bytes, waiting at most wait for the file to take
    // some. The count written (0: it took nothing within wait), or -1 with the
    // reason in *error ("Broken pipe", "No space left on device").
    long Write(const char* bytes, std::size_t n, std::chrono::milliseconds wait,
               std::string* error);

    // On the thread that writes, before its first write: a reader that has
    // gone away makes the write fail (EPIPE) rather than end the program.
    static void PrepareWriterThread();

private:
    int fd_ = -1;
    bool blocking_ = false; // a descriptor shared with others (standard output)
};
