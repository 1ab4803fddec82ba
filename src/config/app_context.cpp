#include "config/app_context.h"

#include <string>

#include "config/access_table.h"
#include "config/build_settings.h"
#include "config/embedded_icon.h"
#include "config/main_window.h"

namespace quorin::embedded {
extern const std::string_view kBridgeScript;
}

namespace quorin {
namespace {

// A test build replaces one of these to prove that a bad constant stops start-up.
#ifdef QUORIN_APP_VERSION_TEXT
constexpr std::string_view kVersion = QUORIN_APP_VERSION_TEXT;
#else
constexpr std::string_view kVersion = build::kVersion;
#endif
#ifndef QUORIN_DEV_URL_TEXT
#define QUORIN_DEV_URL_TEXT "http://localhost:3000/"
#endif

constexpr std::string_view kDevUrl = QUORIN_DEV_URL_TEXT;

Result<url::Url> parse_constant(std::string_view name, std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) {
    return fail("constant " + std::string(name) + " is not a valid URL: '" + std::string(text) +
                "' (" + parsed.error().message + ")");
  }
  return *parsed;
}

WindowSettings main_window_settings(url::Url address) {
  WindowSettings w;
  w.label = std::string(kMainWindowLabel);
  w.create = true;
  w.url = std::move(address);
  w.title = std::string(build::kProductName);
  w.width = 1280;
  w.height = 800;
  w.center = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.maximized = false;
  w.fullscreen = false;
  w.visible = true;
  w.focus = true;
  w.focusable = true;
  w.decorations = false;
  w.shadow = true;
  w.transparent = false;
  w.always_on_top = w.always_on_bottom = false;
  w.skip_taskbar = false;
  w.content_protected = false;
  w.incognito = false;
  w.drag_drop_enabled = true;
  w.zoom_hotkeys_enabled = false;
  w.javascript_disabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.scroll_bar_style = ScrollBarStyle::Default;
  return w;
}

}  // namespace

Result<AppContext> app_context() {
  AppContext context;
  AppConfig& config = context.config;

  // 1. Identity.
  config.product_name = std::string(build::kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(build::kIdentifier);
  auto version = parse_semver(kVersion);
  if (!version) {
    return fail("constant version is not a semantic version: '" + std::string(kVersion) + "' (" +
                version.error().message + ")");
  }
  context.package = PackageDescriptor{
      .name = std::string(build::kProductName),
      .version = *version,
      .authors = "QUORIN",
      .description = "QUORIN desktop shell",
      .package_name = "quorin-desktop",
  };

  // 2. The main window, on the production origin's root.
  const std::string production_url = std::string(build::kProductionOrigin) + "/";
  auto main_url = parse_constant("production_origin", production_url);
  if (!main_url) return std::unexpected(main_url.error());
  config.windows.push_back(main_window_settings(std::move(*main_url)));

  // 3. Everything else of the configuration.
  config.security = SecuritySettings{};
  config.inject_script_api = true;
  config.webview_runtime = WebViewRuntimeSource{};
  auto dev_url = parse_constant("dev_url", kDevUrl);
  if (!dev_url) return std::unexpected(dev_url.error());
  config.dev_url = std::move(*dev_url);
  config.bundle_icons = {"icons/icon.ico"};
  context.asset_table = {};

  // 4. Icon, page-side library and access rules.
  context.default_window_icon = default_window_icon();
  context.script_api_bundle = {std::string(embedded::kBridgeScript)};
  auto table = build_access_table();
  if (!table) return std::unexpected(table.error());
  context.access_table = std::move(*table);
  return context;
}

}  // namespace quorin
