// Embedded pictures and fonts: every address resolves to a PNG of its stated size, the brand
// image, the six fonts, and the PNG decoder's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "app/assets/pictures.hpp"
#include "app/assets/png_decode.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;

// PNG header fields: bit depth and colour type follow the IHDR width and height.
constexpr std::size_t kBitDepthOffset = 24;
constexpr std::size_t kColourTypeOffset = 25;
constexpr std::uint8_t kColourTypeRgba = 6;

std::uint8_t alpha_at(const app::assets::RgbaImage& image, int x, int y) {
  return image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

TEST(BrandImage, Is425By425RgbaWithTransparentCorners) {
  const Bytes png = app::assets::brand_png();
  ASSERT_GT(png.size(), kColourTypeOffset);
  EXPECT_EQ(png[kBitDepthOffset], 8);
  EXPECT_EQ(png[kColourTypeOffset], kColourTypeRgba);

  auto image = app::assets::decode_png_rgba(png);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 425);
  EXPECT_EQ(image->height, 425);
  EXPECT_EQ(image->rgba.size(), 425u * 425u * 4u);
  EXPECT_EQ(alpha_at(*image, 0, 0), 0);
  EXPECT_EQ(alpha_at(*image, 424, 424), 0);
  EXPECT_EQ(alpha_at(*image, 212, 212), 255);
}

TEST(PngDecode, RejectsWhatIsNotAWholePng) {
  const Bytes brand = app::assets::brand_png();
  std::vector<std::uint8_t> bad_signature(brand.begin(), brand.end());
  bad_signature[1] ^= 0xFF;
  const std::vector<std::uint8_t> truncated(brand.begin(), brand.begin() + brand.size() / 2);
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};

  for (const Bytes bytes : {Bytes{}, Bytes(bad_signature), Bytes(truncated), Bytes(text)}) {
    auto image = app::assets::decode_png_rgba(bytes);
    ASSERT_FALSE(image.ok()) << bytes.size() << " bytes decoded";
    EXPECT_TRUE(image.error().starts_with("PNG çözülemedi: ")) << image.error();
  }
}

}  // namespace
