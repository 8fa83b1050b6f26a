#pragma once

// Access to the blobs that the generated assembly file embeds with .incbin.
#include <cstddef>
#include <cstdint>
#include <span>

// Declares the blob `symbol` and its byte count `symbol_size` (hidden, read-only).
#define INKWARDEN_DECLARE_BLOB(symbol)                                          \
  extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol[]; \
  extern "C" __attribute__((visibility("hidden"))) const std::uint64_t symbol##_size;

namespace app::assets {

inline std::span<const std::uint8_t> blob_bytes(const std::uint8_t* data, std::uint64_t size) {
  return {data, static_cast<std::size_t>(size)};
}

}  // namespace app::assets
