#pragma once

#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/window/painter.hpp"

namespace app::window {

// One texture made by the painter, destroyed with its owner.
class Texture {
 public:
  Texture(Painter& painter, ImTextureID id) : painter_(&painter), id_(id) {}
  ~Texture() { release(); }
  Texture(Texture&& other) noexcept : painter_(other.painter_), id_(other.id_) {
    other.id_ = ImTextureID{};
  }
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  ImTextureID id() const { return id_; }

 private:
  void release();
  Painter* painter_;
  ImTextureID id_;
};

// An embedded picture ready to draw: its texture and its size in points.
struct Picture {
  ImTextureID texture{};
  ImVec2 size;
  explicit operator bool() const { return texture != ImTextureID{}; }
};

// The window's pictures by address ("bytes://./icons/..."), decoded and uploaded once on first
// use, at the raster that suits the pixels per point.
class PictureTextures {
 public:
  Picture get(Painter& painter, std::string_view address, float pixels_per_point);
  // Destroys every texture (the OpenGL context must still be current).
  void clear() { entries_.clear(); }

 private:
  struct Entry {
    std::string address;
    int scale;
    Texture texture;
    ImVec2 size;
  };
  std::vector<Entry> entries_;
};

}  // namespace app::window
