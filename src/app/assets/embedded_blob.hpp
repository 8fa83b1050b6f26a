#pragma once

// Access to the blobs that the generated assembly file embeds with .incbin.
#include <cstdint>
#include <span>

// Declares the blob `symbol` and its byte count `symbol_size` (hidden, read-only).
#define INKWARDEN_DECLARE_BLOB(symbol)                                          \
  extern "C" __attribute__((visibility("hidden"))) const std::uint8_t symbol[]; \
  extern "C" __attribute__((visibility("hidden"))) const std::uint64_t symbol##_size;

// The bytes of a blob declared with INKWARDEN_DECLARE_BLOB.
#define INKWARDEN_BLOB_BYTES(symbol) \
  (std::span<const std::uint8_t>(symbol, static_cast<std::size_t>(symbol##_size)))
