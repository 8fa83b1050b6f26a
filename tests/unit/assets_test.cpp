// Embedded pictures and fonts: every address resolves to a PNG of its stated size, the six
// fonts, the brand image, and the PNG decoder's errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets/fonts.hpp"
#include "app/assets/pictures.hpp"
#include "app/assets/png_decode.hpp"

namespace {

using Bytes = std::span<const std::uint8_t>;

// PNG header fields: bit depth and colour type follow the IHDR width and height.
constexpr std::size_t kBitDepthOffset = 24;
// Offsets count from the file start: the 8-byte signature, then the IHDR length (4), type (4),
// width (4) and height (4), put bit depth at 24 and colour type at 25; colour type 6 is RGBA.
constexpr std::size_t kColourTypeOffset = 25;
constexpr std::uint8_t kColourTypeRgba = 6;

// The window's pictures with their stated pixel sizes.
struct StatedPicture {
  std::string_view name;
  int width;
  int height;
};
// The sizes are expected values that the decoded images are checked against; SVG names are
// expected to come back as PNG bytes, since every entry goes through decode_png_rgba.
constexpr StatedPicture kStatedPictures[] = {
    {"background.png", 1024, 768},           {"background_dark.png", 1024, 768},
    {"close_icon_white_theme.svg", 40, 40},  {"close_icon_dark_theme.svg", 40, 40},
    {"theme_icon_white_theme.svg", 40, 40},  {"theme_icon_dark_theme.svg", 40, 40},
    {"zvr-etrellis_logo.png", 1324, 425},    {"zvr-etrellis_logo-white.png", 1324, 426},
    {"vector_art.png", 1150, 818},           {"refresh_icon_white_theme.svg", 40, 40},
    {"refresh_icon_dark_theme.svg", 40, 40}, {"usb_icon_white_theme_zvr.svg", 28, 18},
    {"usb_icon_dark_theme_zvr.svg", 28, 18}, {"green_square_check.svg", 24, 24},
    {"error_icon_zvr.svg", 50, 50},          {"mdi_eye_zvr.svg", 24, 24},
    {"mdi_eyelight_zvr.svg", 24, 24},        {"mdi_eye-off_zvr.svg", 24, 24},
    {"mdi_eye-offlight_zvr.svg", 24, 24},
};

// Only this exact prefix resolves: the unknown-address cases show that the scheme, the letter case
// and the extension all have to match.
std::string address_of(std::string_view name) { return "bytes://./icons/" + std::string(name); }

std::uint8_t alpha_at(const app::assets::RgbaImage& image, int x, int y) {
  // Row-major RGBA at 4 bytes per pixel puts the alpha of (x, y) at (y*width + x)*4 + 3; e.g.
  // (424, 424) in a 425-wide image is byte (180200 + 424)*4 + 3 = 722499. The cast to size_t comes
  // before the multiply.
  return image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

TEST(EmbeddedPictures, EveryAddressDecodesAtItsStatedSize) {
  for (const StatedPicture& stated : kStatedPictures) {
    SCOPED_TRACE(stated.name);
    auto image = app::assets::decode_png_rgba(app::assets::embedded(address_of(stated.name)));
    // ASSERT ends the whole test on a failed decode, before the image is dereferenced.
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, stated.width);
    EXPECT_EQ(image->height, stated.height);
  }
}

TEST(EmbeddedPictures, DenseDisplaysGetIconsAtTwiceTheirSize) {
  for (const StatedPicture& stated : kStatedPictures) {
    SCOPED_TRACE(stated.name);
    const std::string address = address_of(stated.name);
    const Bytes single = app::assets::embedded(address, 1.0f);
    // A scale of 1.5 already selects the doubled variant. Raster PNGs have no such variant and
    // come back as the very same bytes, which is checked by pointer rather than by content.
    const Bytes dense = app::assets::embedded(address, 1.5f);
    if (!stated.name.ends_with(".svg")) {
      EXPECT_EQ(dense.data(), single.data());
      continue;
    }
    auto image = app::assets::decode_png_rgba(dense);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, 2 * stated.width);
    EXPECT_EQ(image->height, 2 * stated.height);
  }
}

TEST(EmbeddedPictures, EveryAddressHasPicturesOfItsOwn) {
  // Whole byte copies go into a set, so two addresses sharing one embedded image would collapse
  // into a single entry and the count would fall short.
  std::set<std::vector<std::uint8_t>> distinct;
  for (const StatedPicture& stated : kStatedPictures) {
    const Bytes png = app::assets::embedded(address_of(stated.name));
    distinct.emplace(png.begin(), png.end());
  }
  EXPECT_EQ(distinct.size(), std::size(kStatedPictures));
}

TEST(EmbeddedPictures, UnknownAddressesGiveNothing) {
  for (const std::string_view address :
       {"bytes://./icons/unknown.svg", "bytes://./icons/", "background.png",
        "bytes://./icons/background.svg", "bytes://./icons/BACKGROUND.PNG",
        "file:///icons/background.png", ""}) {
    // Both the default scale and 2.0 must give an empty span, including for the bare prefix and
    // the empty string.
    EXPECT_TRUE(app::assets::embedded(address).empty()) << address;
    EXPECT_TRUE(app::assets::embedded(address, 2.0f).empty()) << address;
  }
}

TEST(EmbeddedFonts, SixTrueTypeFamiliesInRegistrationOrder) {
  const std::vector<std::string_view> families{"Manrope-Regular", "Manrope-Bold", "Manrope-Medium",
                                               "Mulish-Medium",   "Mulish-Bold",  "Mulish-Regular"};
  // Order is part of the check: font i must carry family i, not just belong to the set.
  const auto fonts = app::assets::fonts();
  ASSERT_EQ(fonts.size(), families.size());
  std::set<std::vector<std::uint8_t>> distinct;
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    SCOPED_TRACE(families[i]);
    EXPECT_EQ(fonts[i].family, families[i]);
    // More than 10,000 bytes rules out stub data, and it keeps the four-byte read in range before
    // the first bytes are compared with the TrueType version 0x00010000.
    ASSERT_GT(fonts[i].ttf.size(), 10'000u);
    const std::vector<std::uint8_t> version(fonts[i].ttf.begin(), fonts[i].ttf.begin() + 4);
    EXPECT_EQ(version, (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00}));
    distinct.emplace(fonts[i].ttf.begin(), fonts[i].ttf.end());
  }
  EXPECT_EQ(distinct.size(), families.size());
}

TEST(BrandImage, Is425By425RgbaWithTransparentCorners) {
  const Bytes png = app::assets::brand_png();
  // The raw header is checked because the decoder always hands back RGBA and would hide the stored
  // colour type; the size guard keeps both offset reads in range.
  ASSERT_GT(png.size(), kColourTypeOffset);
  EXPECT_EQ(png[kBitDepthOffset], 8);
  EXPECT_EQ(png[kColourTypeOffset], kColourTypeRgba);

  auto image = app::assets::decode_png_rgba(png);
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 425);
  EXPECT_EQ(image->height, 425);
  EXPECT_EQ(image->rgba.size(), 425u * 425u * 4u);
  // Corners (0, 0) and (424, 424) must be fully transparent and the centre (212, 212) fully
  // opaque.
  EXPECT_EQ(alpha_at(*image, 0, 0), 0);
  EXPECT_EQ(alpha_at(*image, 424, 424), 0);
  EXPECT_EQ(alpha_at(*image, 212, 212), 255);
}

TEST(PngDecode, RejectsWhatIsNotAWholePng) {
  const Bytes brand = app::assets::brand_png();
  std::vector<std::uint8_t> bad_signature(brand.begin(), brand.end());
  // Flipping byte 1 breaks the signature. Half the file keeps the signature but loses the rest of
  // the image, and the empty span and plain text carry no PNG at all.
  bad_signature[1] ^= 0xFF;
  const std::vector<std::uint8_t> truncated(brand.begin(), brand.begin() + brand.size() / 2);
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o'};

  for (const Bytes bytes : {Bytes{}, Bytes(bad_signature), Bytes(truncated), Bytes(text)}) {
    auto image = app::assets::decode_png_rgba(bytes);
    ASSERT_FALSE(image.ok()) << bytes.size() << " bytes decoded";
    // Each failure carries the same fixed prefix ahead of the decoder's own detail.
    EXPECT_TRUE(image.error().starts_with("PNG çözülemedi: ")) << image.error();
  }
}

}  // namespace
