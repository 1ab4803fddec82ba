/*
 * Describes the application in nested records: AppContext at the top joins the configuration,
 * package details, icon, assets, scripts and access table, and its AppConfig holds a list of
 * WindowSettings. An optional field keeps "not set" apart from a value such as false or zero, so
 * readers have to test for presence first. The records are aggregates, so designated initializers
 * must follow the order of declaration, and moving a field can break them.
 */
#pragma once
// What the program hands to the window shell once at start-up. Plain records,
// filled from compile-time constants and read-only afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/semver.h"
#include "base/url/url.h"
#include "shell/access.h"

namespace quorin {

// A picture as the window shell takes it: rows top to bottom, RGBA bytes.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A view, not a copy: the pixel bytes must outlive this record and its copies. At four bytes a
  // pixel, a 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes.
  std::span<const std::uint8_t> rgba;
};

struct Position { double x = 0, y = 0; };
struct Size { double width = 0, height = 0; };
struct Color { std::uint8_t r = 0, g = 0, b = 0, a = 0; };

struct PreventOverflowMargin { std::uint32_t width = 0, height = 0; };
using PreventOverflow = std::variant<std::monostate /*on*/, PreventOverflowMargin>;

enum class Theme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

struct WindowSettings {
  std::string label;
  bool create = true;
  url::Url url;
  // The app's page that a link given at start-up leads to; the window opens
  // there instead of at its start address.
  std::optional<std::string> link_address;
  std::string title;
  double width = 800, height = 600;
  std::optional<Position> position;
  bool center = false;
  std::optional<Size> min_size, max_size;
  // Three states: no value leaves it unset, std::monostate turns it on without a margin, and
  // PreventOverflowMargin turns it on with one. A default-constructed PreventOverflow already
  // means on, since monostate is the first alternative.
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  std::optional<Theme> theme;
  std::optional<std::vector<std::string>> window_effects;
  std::optional<Color> background_color;
  std::optional<std::string> window_class_name;
  std::optional<std::string> parent;
  std::optional<std::string> user_agent;
  std::optional<std::string> additional_browser_args;
  std::optional<url::Url> proxy_url;
  std::optional<std::string> data_directory;
  bool incognito = false;
  // Testing the optional itself is true for a stored false too, so the value has to be read after
  // the presence check.
  std::optional<bool> devtools;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<BackgroundThrottling> background_throttling;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // Keys compare by exact case, so two spellings of one header name make two entries.
  std::map<std::string, std::string> headers;
  std::vector<std::string> inline_capabilities;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool isolation_pattern = false;
  bool freeze_prototype = false;
};

struct WebViewRuntimeSource {
  enum class Kind { SystemInstalled, FixedRuntime };
  Kind kind = Kind::SystemInstalled;
  std::string fixed_runtime_path;  // relative to the resource folder; FixedRuntime only
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool inject_script_api = false;
  WebViewRuntimeSource webview_runtime;
  url::Url dev_url;
  std::vector<std::string> bundle_icons;
};

struct PackageDescriptor {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  PackageDescriptor package;
  std::optional<IconImage> default_window_icon;
  // Owns its bytes, so copying an AppContext duplicates the whole table; pass the context by
  // reference.
  std::map<std::string, std::vector<std::uint8_t>> asset_table;
  std::vector<std::string> script_api_bundle;
  AccessTable access_table;
};

}  // namespace quorin
