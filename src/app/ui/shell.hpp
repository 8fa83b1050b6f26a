#pragma once

#include "app/ui/pages.hpp"

// The parts of the window around the pages: background, title bar with its buttons, logo and
// navigation tabs.
namespace app::ui {

void apply_global_look();
void background(const UiFrame& frame, double theme_t);
void title_buttons(const UiFrame& frame);
void title_bar(const UiFrame& frame);
void logo(const UiFrame& frame);
void navigation(const UiFrame& frame);

}  // namespace app::ui
