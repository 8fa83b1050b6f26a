#pragma once

#include <imgui.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app::window {

// One font of the GUI: a registered family at a size in points.
struct FontFace {
  std::string family;
  float size = 13.0F;
  bool operator==(const FontFace&) const = default;
};

// The GUI's fonts: TrueType families registered by name, and one toolkit font for each family
// and size in use, rasterised at the current pixels per point so text stays sharp when zoomed.
// The toolkit has no font families or sizes of its own; this library gives it both. Each face
// holds the glyphs of the texts shown in it; a fallback font fills in what its family lacks.
class FontLibrary {
 public:
  // The toolkit's built-in bitmap font (monospaced), 13 points by default.
  static constexpr std::string_view kDefaultFamily = "default";
  static constexpr float kDefaultSize = 13.0F;

  FontLibrary();

  // The data must outlive the library; the atlas does not take it over.
  void add_family(std::string family, std::span<const std::uint8_t> ttf);
  // Merged into every face: its glyphs stand in for the characters the face's family lacks.
  void set_fallback(std::span<const std::uint8_t> ttf);
  // Characters every face holds from the start (the window's fixed texts).
  void add_glyph_text(std::string_view text);
  // A face to build with the next atlas.
  void want(FontFace face);

  // During a GUI run: the face's font, or while it is not built yet the nearest size of its
  // family (the face is then built before the next run). The characters of `shown`, a text
  // about to be drawn with it, join the face's glyphs the same way.
  ImFont* font(std::string_view family, float size, std::string_view shown = {});

  // True when the atlas misses a wanted face or glyph or was rasterised at another scale.
  bool needs_build(float pixels_per_point) const;
  // Builds the atlas anew: the default font first, then every wanted face.
  void build(ImFontAtlas& atlas, float pixels_per_point);

 private:
  struct Family {
    std::string name;
    std::span<const std::uint8_t> ttf;
    float x_height = 0.0F;  // x_height_share of the font
  };
  struct Wanted {
    FontFace face;
    ImFontGlyphRangesBuilder shown;  // characters of texts shown with the face
  };
  struct Built {
    FontFace face;
    ImFont* font = nullptr;
  };

  Wanted* wanted(std::string_view family, float size);
  bool known(std::string_view family) const;
  void add_font(ImFontAtlas& atlas, const Wanted& wanted, float pixels_per_point);

  std::vector<Family> families_;
  std::span<const std::uint8_t> fallback_;
  float fallback_x_height_ = 0.0F;
  ImFontGlyphRangesBuilder common_;
  std::vector<Wanted> wanted_;
  std::vector<Built> built_;
  // One table per built face; the atlas reads them while it builds.
  std::vector<ImVector<ImWchar>> glyph_ranges_;
  float built_scale_ = 0.0F;
  bool stale_ = true;
};

}  // namespace app::window
