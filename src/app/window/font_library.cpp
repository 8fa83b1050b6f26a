#include "app/window/font_library.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/window/font_metrics.hpp"

namespace app::window {
namespace {

// Basic Latin and Latin-1 (the toolkit's default range), and Latin Extended-A, which holds the
// Turkish letters the default range lacks (ğ Ğ ş Ş ı İ).
constexpr ImWchar kBaseRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0};

ImFontConfig face_config(float size_pixels) {
  ImFontConfig config;
  config.SizePixels = size_pixels;
  config.FontDataOwnedByAtlas = false;
  // Hinting off and a little oversampling, as the toolkit's own TrueType path does.
  config.OversampleH = 2;
  config.OversampleV = 1;
  return config;
}

}  // namespace

// The default face comes first: the toolkit's font for everything that names none.
FontLibrary::FontLibrary() {
  common_.AddRanges(kBaseRanges);
  wanted_.push_back({FontFace{std::string(kDefaultFamily), kDefaultSize}, {}});
}

void FontLibrary::add_family(std::string family, std::span<const std::uint8_t> ttf) {
  families_.push_back({std::move(family), ttf, x_height_share(ttf)});
  stale_ = true;
}

void FontLibrary::set_fallback(std::span<const std::uint8_t> ttf) {
  fallback_ = ttf;
  fallback_x_height_ = x_height_share(ttf);
  stale_ = true;
}

void FontLibrary::add_glyph_text(std::string_view text) {
  common_.AddText(text.data(), text.data() + text.size());
  stale_ = true;
}

void FontLibrary::want(FontFace face) {
  if (wanted(face.family, face.size)) return;
  wanted_.push_back({std::move(face), {}});
  stale_ = true;
}

FontLibrary::Wanted* FontLibrary::wanted(std::string_view family, float size) {
  auto found = std::ranges::find_if(
      wanted_, [&](const Wanted& w) { return w.face.family == family && w.face.size == size; });
  return found == wanted_.end() ? nullptr : &*found;
}

bool FontLibrary::known(std::string_view family) const {
  return family == kDefaultFamily ||
         std::ranges::any_of(families_, [&](const Family& f) { return f.name == family; });
}

ImFont* FontLibrary::font(std::string_view family, float size, std::string_view shown) {
  if (known(family)) {
    Wanted* found = wanted(family, size);
    if (!found) {
      want(FontFace{std::string(family), size});
      found = &wanted_.back();
    }
    Wanted& face = *found;
    // Decoded as the toolkit decodes it when drawing (invalid and astral characters become
    // U+FFFD).
    const char* at = shown.data();
    const char* const end = at + shown.size();
    while (at < end) {
      unsigned int c = 0;
      const int length = ImTextCharFromUtf8(&c, at, end);
      if (length <= 0) break;
      at += length;
      if (c < 0x20 || common_.GetBit(c) || face.shown.GetBit(c)) continue;
      face.shown.SetBit(c);
      stale_ = true;
    }
  }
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
  if (nearest) return nearest;
  return built_.empty() ? nullptr : built_.front().font;
}

bool FontLibrary::needs_build(float pixels_per_point) const {
  return stale_ || built_scale_ != pixels_per_point;
}

// The face in its family, then the fallback merged into it for the characters the family lacks.
void FontLibrary::add_font(ImFontAtlas& atlas, const Wanted& wanted, float pixels_per_point) {
  ImFontGlyphRangesBuilder characters = common_;
  for (int word = 0; word < characters.UsedChars.Size; ++word) {
    characters.UsedChars[word] |= wanted.shown.UsedChars[word];
  }
  ImVector<ImWchar>& ranges = glyph_ranges_.emplace_back();
  characters.BuildRanges(&ranges);

  const float size_pixels = wanted.face.size * pixels_per_point;
  ImFont* font = nullptr;
  float x_height = 0.0F;     // of the face's family, unknown for the built-in font
  bool is_fallback = false;  // the family is the fallback font itself
  if (wanted.face.family == kDefaultFamily) {
    ImFontConfig config;
    config.SizePixels = size_pixels;
    config.GlyphRanges = ranges.Data;
    font = atlas.AddFontDefault(&config);
  } else {
    auto family = std::ranges::find_if(
        families_, [&](const Family& f) { return f.name == wanted.face.family; });
    if (family == families_.end()) return;
    x_height = family->x_height;
    is_fallback = family->ttf.data() == fallback_.data();
    ImFontConfig config = face_config(size_pixels);
    font = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(family->ttf.data()),
                                      static_cast<int>(family->ttf.size()), size_pixels, &config,
                                      ranges.Data);
  }
  if (!font) return;
  if (!fallback_.empty() && !is_fallback) {
    // Sized so its small letters are as high as the family's, on the same baseline.
    const float fallback_pixels = x_height > 0 && fallback_x_height_ > 0
                                      ? size_pixels * x_height / fallback_x_height_
                                      : size_pixels;
    ImFontConfig merged = face_config(fallback_pixels);
    merged.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(fallback_.data()),
                               static_cast<int>(fallback_.size()), fallback_pixels, &merged,
                               ranges.Data);
  }
  built_.push_back({wanted.face, font});
}

void FontLibrary::build(ImFontAtlas& atlas, float pixels_per_point) {
  atlas.Clear();
  built_.clear();
  glyph_ranges_.clear();
  // The tables must not move while the atlas holds pointers into them.
  glyph_ranges_.reserve(wanted_.size());
  for (const Wanted& face : wanted_) add_font(atlas, face, pixels_per_point);
  atlas.Build();
  built_scale_ = pixels_per_point;
  stale_ = false;
}

}  // namespace app::window
