#pragma once
// Reading a fuzz input: single bytes and numbers from the front, then the rest
// as a sequence of chunks, as the serial port hands them to the receive path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// A failed property is a crash for libFuzzer, which then keeps the input.
#define FUZZ_CHECK(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond);          \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fputc('\n', stderr);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::size_t left() const { return left_; }

    // The next byte, or 0 once the input is used up.
    std::uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }

    // A little-endian number of four bytes (missing bytes count 0).
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::uint16_t u16() {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | (byte() << 8));
    }

    // Up to n bytes from the front.
    std::vector<std::uint8_t> take(std::size_t n) {
        if (n > left_)
            n = left_;
        std::vector<std::uint8_t> out(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return out;
    }

    // The next chunk: a length byte, then the bytes. A length byte below 0x80
    // gives that many bytes; from 0x80 on, four times the low seven bits, so
    // that one chunk can be longer than the 255-byte buffer. The last chunk may
    // be cut short by the end of the input.
    std::vector<std::uint8_t> chunk() {
        const std::uint8_t l = byte();
        const std::size_t n = (l & 0x80) ? static_cast<std::size_t>(l & 0x7F) * 4 : l;
        return take(n);
    }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// A heap copy of exactly n bytes, so that the address sanitizer sees any read
// beyond the chunk; never a null pointer, even for an empty chunk.
class ExactBuffer {
public:
    explicit ExactBuffer(const std::vector<std::uint8_t>& bytes)
        : n_(bytes.size()), p_(new std::uint8_t[bytes.size()]) {
        for (std::size_t i = 0; i < n_; ++i)
            p_[i] = bytes[i];
    }
    ~ExactBuffer() { delete[] p_; }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;

    const std::uint8_t* data() const { return p_; }
    std::size_t size() const { return n_; }

private:
    std::size_t n_;
    std::uint8_t* p_;
};

// Whether the n bytes of run occur in bytes one after the other (an empty run
// never does): the reference for the receive path's echo test.
inline bool HoldsRun(const std::vector<std::uint8_t>& bytes, const std::uint8_t* run,
                     std::size_t n) {
    if (n == 0)
        return false;
    for (std::size_t i = 0; i + n <= bytes.size(); ++i) {
        std::size_t k = 0;
        while (k < n && bytes[i + k] == run[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}
