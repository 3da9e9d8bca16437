#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavo::melody
{
// 64-bit FNV-1a, the hash of the request seed and fingerprint and of the clip
// replay fingerprint.
inline constexpr std::uint64_t fnv1aOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t fnv1aPrime = 0x100000001b3ULL;

class Fnv1a64
{
public:
    constexpr explicit Fnv1a64 (std::uint64_t basis = fnv1aOffsetBasis) noexcept : state (basis) {}

    constexpr void addByte (std::uint8_t byte) noexcept
    {
        state ^= byte;
        state *= fnv1aPrime;
    }

    constexpr void addBytes (const void* data, std::size_t size) noexcept
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        for (std::size_t i = 0; i < size; ++i)
            addByte (bytes[i]);
    }

    void addBytes (std::string_view bytes) noexcept { addBytes (bytes.data(), bytes.size()); }

    // Little-endian bytes of an unsigned value of the given width.
    constexpr void addLittleEndian (std::uint64_t value, int byteCount) noexcept
    {
        for (int i = 0; i < byteCount; ++i)
            addByte (static_cast<std::uint8_t> ((value >> (8 * i)) & 0xffu));
    }

    constexpr std::uint64_t value() const noexcept { return state; }

private:
    std::uint64_t state;
};

inline std::uint64_t fnv1a64 (std::string_view bytes, std::uint64_t basis = fnv1aOffsetBasis) noexcept
{
    Fnv1a64 hash (basis);
    hash.addBytes (bytes);
    return hash.value();
}

// Lower-case hexadecimal, padded to 16 digits.
inline std::string toHex16 (std::uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text (16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[(std::size_t) i] = digits[value & 0xfu];
    return text;
}
} // namespace tavo::melody
