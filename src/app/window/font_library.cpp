#include "app/window/font_library.hpp"

#include <algorithm>
#include <cmath>

namespace app::window {
namespace {

// Latin Extended-A holds the Turkish letters the default range lacks (ğ Ğ ş Ş ı İ); names on
// certificates and worker texts may use any of them.
constexpr ImWchar kLatinExtendedA[] = {0x0100, 0x017F, 0};

}  // namespace

void FontLibrary::add_family(std::string family, std::span<const std::uint8_t> ttf) {
  families_.push_back({std::move(family), ttf});
  stale_ = true;
}

void FontLibrary::add_glyph_text(std::string_view text) {
  glyph_text_.append(text);
  stale_ = true;
}

void FontLibrary::want(FontFace face) {
  if (std::ranges::find(wanted_, face) != wanted_.end()) return;
  wanted_.push_back(std::move(face));
  stale_ = true;
}

ImFont* FontLibrary::font(std::string_view family, float size) {
  ImFont* nearest = nullptr;
  float distance = 0;
  for (const Built& built : built_) {
    if (built.face.family != family) continue;
    if (built.face.size == size) return built.font;
    const float gap = std::abs(built.face.size - size);
    if (!nearest || gap < distance) {
      nearest = built.font;
      distance = gap;
    }
  }
  const bool known =
      family == kDefaultFamily ||
      std::ranges::any_of(families_, [&](const Family& f) { return f.name == family; });
  if (known) want(FontFace{std::string(family), size});
  if (nearest) return nearest;
  return built_.empty() ? nullptr : built_.front().font;
}

bool FontLibrary::needs_build(float pixels_per_point) const {
  return stale_ || built_scale_ != pixels_per_point;
}

void FontLibrary::build(ImFontAtlas& atlas, float pixels_per_point) {
  atlas.Clear();
  built_.clear();
  ImFontGlyphRangesBuilder ranges;
  ranges.AddRanges(atlas.GetGlyphRangesDefault());
  ranges.AddRanges(kLatinExtendedA);
  ranges.AddText(glyph_text_.data(), glyph_text_.data() + glyph_text_.size());
  glyph_ranges_.clear();
  ranges.BuildRanges(&glyph_ranges_);

  auto add_default = [&](float size) {
    ImFontConfig config;
    config.SizePixels = size * pixels_per_point;
    built_.push_back({FontFace{std::string(kDefaultFamily), size}, atlas.AddFontDefault(&config)});
  };
  add_default(kDefaultSize);
  for (const FontFace& face : wanted_) {
    if (face.family == kDefaultFamily) {
      if (face.size != kDefaultSize) add_default(face.size);
      continue;
    }
    auto family =
        std::ranges::find_if(families_, [&](const Family& f) { return f.name == face.family; });
    if (family == families_.end()) continue;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    // Hinting off and a little oversampling, as the toolkit's own TrueType path does.
    config.OversampleH = 2;
    config.OversampleV = 1;
    const auto* data = family->ttf.data();
    ImFont* font = atlas.AddFontFromMemoryTTF(
        const_cast<std::uint8_t*>(data), static_cast<int>(family->ttf.size()),
        face.size * pixels_per_point, &config, glyph_ranges_.Data);
    if (font) built_.push_back({face, font});
  }
  atlas.Build();
  built_scale_ = pixels_per_point;
  stale_ = false;
}

}  // namespace app::window
