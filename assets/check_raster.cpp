// Build step after each rasterised picture: fails when a region of the PNG that must hold a
// drawing is blank, and removes the PNG so the next build draws it again.
//
//   check_raster <png> <x> <y> <width> <height> <what is missing>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

struct StbiFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

int fail(const char* png, const std::string& reason) {
  std::fprintf(stderr, "check_raster: %s: %s\n", png, reason.c_str());
  std::error_code ignored;
  std::filesystem::remove(png, ignored);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <png> <x> <y> <width> <height> <what is missing>\n", argv[0]);
    return 2;
  }
  const char* png = argv[1];
  const int left = std::atoi(argv[2]);
  const int top = std::atoi(argv[3]);
  const int width = std::atoi(argv[4]);
  const int height = std::atoi(argv[5]);
  int image_width = 0;
  int image_height = 0;
  int channels = 0;
  std::unique_ptr<stbi_uc, StbiFree> pixels(
      stbi_load(png, &image_width, &image_height, &channels, 4));
  if (!pixels) return fail(png, std::string("not a readable PNG: ") + stbi_failure_reason());
  if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > image_width ||
      top + height > image_height) {
    return fail(png, "the region to check lies outside the picture");
  }

  // A drawing covers more than a stray edge: at least one pixel in a hundred is visible.
  long visible = 0;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      if (pixels.get()[(static_cast<long>(y) * image_width + x) * 4 + 3] != 0) ++visible;
    }
  }
  if (visible * 100 < static_cast<long>(width) * height) return fail(png, argv[6]);
  return 0;
}
