// CRC-32 as PNG, zlib and Ethernet compute it (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);
