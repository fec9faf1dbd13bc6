#pragma once
// A byte string of at most 255 bytes behind a length byte, the form in which
// the receiver record keeps its buffers. Appending past 255 bytes drops the
// excess; bytes are taken and deleted at the front.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TShortString {
public:
    static constexpr std::size_t Capacity = 255;

    TShortString() = default;
    TShortString(std::string_view text) { append(text); }

    std::size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    std::uint8_t front() const { return bytes_[0]; }
    std::uint8_t back() const { return bytes_[len_ - 1]; }

    void clear() { len_ = 0; }

    // Appends one byte; returns false when the string was full and the byte was dropped.
    bool append(std::uint8_t b) {
        if (len_ == Capacity)
            return false;
        bytes_[len_++] = b;
        return true;
    }
    void append(const std::uint8_t* p, std::size_t n) {
        const std::size_t take = std::min(n, Capacity - len_);
        std::copy_n(p, take, bytes_.begin() + len_);
        len_ = static_cast<std::uint8_t>(len_ + take);
    }
    void append(std::string_view s) {
        append(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }

    // Deletes n bytes at position pos (0-based), moving the rest forward.
    void erase(std::size_t pos, std::size_t n = 1) {
        if (pos >= len_)
            return;
        n = std::min(n, len_ - pos);
        std::copy(bytes_.begin() + pos + n, bytes_.begin() + len_, bytes_.begin() + pos);
        len_ = static_cast<std::uint8_t>(len_ - n);
    }
    void eraseFront(std::size_t n = 1) { erase(0, n); }
    void popBack() {
        if (len_ > 0)
            --len_;
    }

    // Takes the first byte and deletes it. The string must not be empty.
    std::uint8_t takeFront() {
        const std::uint8_t b = bytes_[0];
        eraseFront();
        return b;
    }

    // 0-based position of the first byte b, or npos.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t find(std::uint8_t b) const {
        const auto it = std::find(bytes_.begin(), bytes_.begin() + len_, b);
        return it == bytes_.begin() + len_ ? npos : static_cast<std::size_t>(it - bytes_.begin());
    }

    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), len_}; }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const TShortString& a, const TShortString& b) {
        return a.view() == b.view();
    }

private:
    // Length byte first, then the bytes: the layout of the record's buffers.
    std::uint8_t len_ = 0;
    std::array<std::uint8_t, Capacity> bytes_{};
};

static_assert(sizeof(TShortString) == 256);
static_assert(alignof(TShortString) == 1);
