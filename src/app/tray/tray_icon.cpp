/*
 * Puts an application indicator in the tray with a three-item menu. create() first asks the
 * session bus, within a time limit, whether the watcher name has an owner, then starts GTK, writes
 * the icon PNG to a file of its own, and builds the menu and the indicator that shows it. The
 * bounded bus steps run asynchronously and are driven by iterating the default GLib main context
 * until each answers or a single timer cancels them all. Parts keeps the bus connection, the menu,
 * the item hooks and the indicator together; the destructor tears the indicator down before the
 * menu and removes the icon file last.
 */
#include "app/tray/tray_icon.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sign_lib/common/unique_fd.hpp"

namespace app::tray {
namespace {

using sign_lib::Result;

// Deleter that lets unique_ptr drop one GObject reference.
template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Whether the session bus is known. Without one GLib would launch a bus of its own, on which
// no status-notifier host can be.
bool session_bus_known() {
  // A non-empty bus address in the environment is enough.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // Otherwise the conventional socket "bus" under the runtime directory must exist.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus");
}

// Destroying detaches the source from its context so it cannot fire; the unref then drops this
// owner's reference.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

// Asynchronous D-Bus steps on the main thread's GLib context that end, cancelled, once `limit`
// has passed. A step still running then calls back later, into a slot of its own.
class BoundedSteps {
 public:
  using Slot = std::shared_ptr<GObjectPtr<GAsyncResult>>;

  // One timer for the whole object: every step run on it shares the same `limit`, counted from
  // construction.
  explicit BoundedSteps(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()),
        timer_(g_timeout_source_new(static_cast<guint>(limit.count()))) {
    // Firing cancels every step that uses the cancellable; returning G_SOURCE_REMOVE makes it fire
    // once. The cancellable is passed without a destroy notify, so cancellable_ keeps ownership.
    g_source_set_callback(
        timer_.get(),
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(cancellable));
          return G_SOURCE_REMOVE;
        },
        cancellable_.get(), nullptr);
    // Attached to the default context, which is the one run() iterates.
    g_source_attach(timer_.get(), nullptr);
  }

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool timed_out() const { return g_cancellable_is_cancelled(cancellable_.get()); }

  // Starts one step, handing `start` the callback and its data; the step's result, or nothing
  // when the limit came first.
  template <class Start>
  GObjectPtr<GAsyncResult> run(Start start) {
    // The slot is shared with the callback's own heap copy: when run() returns on timeout, a late
    // callback still writes into a slot that only it keeps alive.
    Slot slot = std::make_shared<GObjectPtr<GAsyncResult>>();
    start(
        +[](GObject*, GAsyncResult* done, gpointer data) {
          // Takes ownership of the heap copy made below, so it is deleted when the callback
          // returns; the result is referenced because the callback does not own it.
          std::unique_ptr<Slot> owner(static_cast<Slot*>(data));
          (*owner)->reset(G_ASYNC_RESULT(g_object_ref(done)));
        },
        new Slot(slot));
    while (!*slot && !timed_out()) g_main_context_iteration(nullptr, TRUE);
    // Empty when the limit came first.
    return std::move(*slot);
  }

 private:
  // Declared before timer_, so the timer source is destroyed first and its callback can no longer
  // reach a released cancellable.
  GObjectPtr<GCancellable> cancellable_;
  SourcePtr timer_;
};

// The session bus, when a status-notifier host is on it to show the icon. Connecting and asking
// together take at most `limit`: a bus that does not answer fails here instead of holding up
// the start.
Result<GObjectPtr<GDBusConnection>> require_watcher(std::chrono::milliseconds limit) {
  using Failure = Result<GObjectPtr<GDBusConnection>>;
  // Fails at once rather than let GLib start a bus of its own.
  if (!session_bus_known()) return Failure::fail("oturum D-Bus adresi yok");
  BoundedSteps steps(limit);
  auto no_answer = [limit] {
    return Failure::fail(fmt::format("oturum D-Bus'ı {} ms içinde yanıt vermedi", limit.count()));
  };

  // Both steps below use the same cancellable, so the timer can abort either.
  auto connected = steps.run([&](GAsyncReadyCallback done, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, steps.cancellable(), done, data);
  });
  // No result: the limit ran out before the bus answered.
  if (!connected) return no_answer();
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(connected.get(), &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) {
    return Failure::fail(fmt::format("oturum D-Bus'ına bağlanılamadı: {}",
                                     error ? error->message : "bilinmeyen hata"));
  }
  // The shared connection would otherwise end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  // Copied because a string_view need not end in a NUL, and c_str() is needed below.
  const std::string watcher(kWatcherName);
  auto answered = steps.run([&](GAsyncReadyCallback done, gpointer data) {
    // Asks the bus daemon whether the watcher name has an owner; the call's own timeout is left at
    // its default, and the shared limit bounds it instead.
    g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", watcher.c_str()), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, steps.cancellable(), done, data);
  });
  if (!answered) return no_answer();
  GVariantPtr reply(g_dbus_connection_call_finish(bus.get(), answered.get(), &raw_error));
  error.reset(raw_error);
  if (!reply) {
    return Failure::fail(fmt::format("oturum D-Bus'ı yanıt vermedi: {}",
                                     error ? error->message : "bilinmeyen hata"));
  }
  gboolean has_owner = FALSE;
  // Reads the single boolean of the "(b)" reply.
  g_variant_get(reply.get(), "(b)", &has_owner);
  if (!has_owner) {
    return Failure::fail(
        fmt::format("oturum D-Bus'ında {} yok (bildirim alanı sunucusu çalışmıyor)", watcher));
  }
  // The connection goes to the caller, which keeps it for the icon's life.
  return bus;
}

// The runtime directory when it is set and is a directory, else the system temporary directory.
std::filesystem::path icon_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::is_directory(runtime)) return runtime;
  return std::filesystem::temp_directory_path();
}

// Writes the PNG to a new file of this process only.
Result<std::filesystem::path> write_icon_file(std::span<const std::uint8_t> png) {
  using Failure = Result<std::filesystem::path>;
  // mkstemps keeps the last 4 characters (".png") and replaces the XXXXXX in `name` in place,
  // creating a new file exclusively.
  std::string name = (icon_directory() / "inkwarden-tray-XXXXXX.png").string();
  // The descriptor is closed when this function returns, on success or failure.
  sign_lib::UniqueFd file(::mkstemps(name.data(), 4));
  if (!file) return Failure::fail(fmt::format("simge dosyası oluşturulamadı: {}", name));
  std::size_t written = 0;
  // Loops over partial writes and retries when a signal interrupts one.
  while (written < png.size()) {
    ssize_t count = ::write(file.get(), png.data() + written, png.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // An error or a zero-length write removes the half-written file before failing.
    if (count <= 0) {
      ::unlink(name.c_str());
      return Failure::fail(fmt::format("simge dosyası yazılamadı: {}", name));
    }
    written += static_cast<std::size_t>(count);
  }
  return std::filesystem::path(name);
}

}  // namespace

struct TrayIcon::Parts {
  struct ItemHook {
    // One hook per menu item is the signal's data, so its address must stay fixed: the array lives
    // inside the heap-held Parts.
    Parts* parts = nullptr;
    std::string_view id;
  };
  // Held for the icon's life: the bus connection is shared, and dropping the last reference
  // would close it under the indicator.
  GObjectPtr<GDBusConnection> bus;
  MenuHandler on_menu_event;
  std::array<ItemHook, kMenuItems.size()> hooks;
  // Holds the reference taken by g_object_ref_sink in create().
  GtkWidget* menu = nullptr;
  GObjectPtr<AppIndicator> indicator;

  // The indicator goes first so it lets go of the menu; then the menu is destroyed and this
  // owner's reference dropped. The bus, declared first, is released last.
  ~Parts() {
    indicator.reset();
    if (menu) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(std::span<const std::uint8_t> icon_png,
                                                   MenuHandler on_menu_event) {
  using Failure = Result<std::unique_ptr<TrayIcon>>;
  // The bus check comes before GTK starts and before any file is written, so those failures leave
  // nothing behind.
  auto bus = require_watcher(kWatcherLookupLimit);
  if (!bus) return Failure::fail(bus.error());
  // False when GTK cannot start, for example with no display.
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure::fail("GTK başlatılamadı (ekran bağlantısı yok)");
  }
  auto file = write_icon_file(icon_png);
  if (!file) return Failure::fail(file.error());

  // Built with new because the constructor is private.
  std::unique_ptr<TrayIcon> icon(new TrayIcon());
  icon->icon_file_ = std::move(file).value();
  icon->parts_ = std::make_unique<Parts>();
  Parts& parts = *icon->parts_;
  parts.bus = std::move(bus).value();
  parts.on_menu_event = std::move(on_menu_event);

  parts.menu = gtk_menu_new();
  // Turns the menu's floating reference into one that Parts owns.
  g_object_ref_sink(parts.menu);
  for (std::size_t i = 0; i < kMenuItems.size(); ++i) {
    parts.hooks[i] = {&parts, kMenuItems[i].id};
    const std::string label(kMenuItems[i].label);
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    // The unary + turns the captureless lambda into the plain function pointer G_CALLBACK needs.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                       auto* hook = static_cast<Parts::ItemHook*>(data);
                       if (hook->parts->on_menu_event) hook->parts->on_menu_event(hook->id);
                     }),
                     &parts.hooks[i]);
    gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), item);
    gtk_widget_show(item);
  }

  const std::string id(kIndicatorId);
  // The indicator finds the icon by name in a directory: for "…/a-Q1w2e3.png" the name is
  // "a-Q1w2e3" and the directory is its parent.
  const std::string icon_name = icon->icon_file_.stem().string();
  const std::string icon_dir = icon->icon_file_.parent_path().string();
  parts.indicator.reset(app_indicator_new_with_path(
      id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str()));
  const std::string tooltip(kTooltip);
  app_indicator_set_title(parts.indicator.get(), tooltip.c_str());
  app_indicator_set_menu(parts.indicator.get(), GTK_MENU(parts.menu));
  // Only an active indicator is shown by the host.
  app_indicator_set_status(parts.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

// Parts is released before the file goes, so the indicator no longer uses the icon file when it is
// removed; a failed removal is ignored.
TrayIcon::~TrayIcon() {
  parts_.reset();
  if (!icon_file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(icon_file_, ignored);
  }
}

}  // namespace app::tray
