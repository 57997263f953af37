// Little-endian fields read from a byte span; a field that is not wholly
// inside the span reads as empty instead of past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct ByteReader {
    std::span<const uint8_t> bytes;

    size_t size() const { return bytes.size(); }

    bool holds(uint64_t offset, uint64_t count) const
    {
        return offset <= bytes.size() && count <= bytes.size() - offset;
    }

    std::optional<uint8_t> u8(uint64_t offset) const
    {
        if (!holds(offset, 1)) {
            return std::nullopt;
        }
        return bytes[static_cast<size_t>(offset)];
    }

    std::optional<uint16_t> u16(uint64_t offset) const
    {
        if (!holds(offset, 2)) {
            return std::nullopt;
        }
        const uint8_t* p = bytes.data() + offset;
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }

    std::optional<uint32_t> u32(uint64_t offset) const
    {
        if (!holds(offset, 4)) {
            return std::nullopt;
        }
        const uint8_t* p = bytes.data() + offset;
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

    std::optional<int32_t> i32(uint64_t offset) const
    {
        const std::optional<uint32_t> value = u32(offset);
        if (!value) {
            return std::nullopt;
        }
        return static_cast<int32_t>(*value);
    }

    // count bytes from offset, or an empty span when they are not all there.
    std::span<const uint8_t> range(uint64_t offset, uint64_t count) const
    {
        if (!holds(offset, count)) {
            return {};
        }
        return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
    }
};
