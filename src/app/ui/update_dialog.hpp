#pragma once

#include "app/ui/pages.hpp"
#include "app/update/update_info.hpp"
#include "app/window/gui_glue.hpp"

namespace app::ui {

// The notice of a newer version with what this system offers for it: an installer address to
// open, a package-manager command to copy, or an explanation. True when "Daha Sonra" closed it.
// "Şimdi Güncelle" ends the process with status 0 once the desktop's handler took the address.
bool update_dialog(const UiFrame& frame, const update::UpdateInfo& notice);

}  // namespace app::ui
