#pragma once
// The reference the program's line handling is compared with: the least a
// program can do for the same exchange, a plain poll() loop on the same kind
// of pseudo-terminal, against the same simulated receivers. What it does is
// timed at the receivers, exactly as the program is.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Opens a device as the program opens a COM port: raw, 8 data bits, no
// parity, one stop bit, at baud. Raises std::system_error.
int OpenLine(const std::string& device, int baud);
void SetLineSpeed(int fd, int baud);

// The settings exchange on every line at once, in one poll() loop: 0xF7,
// then each of the 23 message bytes as soon as an acknowledgement comes.
// True when every line had its 24 acknowledgements within timeoutMs.
bool ReferenceUpload(const std::vector<int>& fds, int timeoutMs);

// The loader exchange: 0xAA at 1200 baud, the line to 115200 baud, the
// loader's "U", then for each image byte: the byte, its echo, ACK. True when
// every echo came back true (each within 100 ms).
bool ReferenceFirmware(int fd, const std::vector<std::uint8_t>& image);

} // namespace bench
