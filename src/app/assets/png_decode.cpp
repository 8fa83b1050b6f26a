/*
 * Decodes PNG bytes into an owned RGBA buffer using stb_image, built here with PNG support only
 * and no stdio. The decoder's buffer is held by a unique_ptr whose deleter calls stbi_image_free.
 * It is therefore released on every return, after its pixels have been copied into the result's
 * vector.
 */
#include "app/assets/png_decode.hpp"

#include <fmt/format.h>

#include <climits>
#include <memory>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace app::assets {
namespace {

struct StbiFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};
using StbiPixels = std::unique_ptr<stbi_uc, StbiFree>;

constexpr int kRgbaChannels = 4;

}  // namespace

sign_lib::Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  using Outcome = sign_lib::Result<RgbaImage>;
  if (png.empty()) return Outcome::fail("PNG çözülemedi: veri boş");
  // stbi_load_from_memory takes an int length, so anything longer is refused before the cast could
  // wrap.
  if (png.size() > static_cast<std::size_t>(INT_MAX)) {
    return Outcome::fail("PNG çözülemedi: veri çok büyük");
  }
  int width = 0;
  int height = 0;
  int channels_in_file = 0;
  // Asking for 4 channels makes stb convert grey, grey-alpha or RGB files to RGBA, so the buffer
  // is width*height*4 bytes whatever channels_in_file reports.
  StbiPixels pixels(stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height,
                                          &channels_in_file, kRgbaChannels));
  // stbi_failure_reason supplies the decoder's own error text for the message.
  if (!pixels) return Outcome::fail(fmt::format("PNG çözülemedi: {}", stbi_failure_reason()));
  // Widened to size_t before multiplying so large sizes do not overflow int; a 425 x 425 picture
  // gives 722,500 bytes.
  const auto byte_count =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgbaChannels;
  RgbaImage image{width, height,
                  std::vector<std::uint8_t>(pixels.get(), pixels.get() + byte_count)};
  return image;
}

}  // namespace app::assets
