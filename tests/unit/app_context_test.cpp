#include "config/app_context.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "config/build_settings.h"

namespace {

using quorin::AppContext;

struct Field {
  const char* name;
  std::function<std::string(const AppContext&)> read;
  std::string expected;
};

std::string b(bool v) { return v ? "true" : "false"; }
std::string n(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(AppContext, EveryConfiguredValue) {
  auto built = quorin::app_context();
  ASSERT_TRUE(built) << built.error().message;
  const AppContext& c = *built;
  const auto& w = [](const AppContext& ctx) -> const quorin::WindowSettings& { return ctx.config.windows.at(0); };
  const std::string production = std::string(quorin::build::kProductionOrigin) + "/";

  const std::vector<Field> fields = {
      {"product_name", [](auto& x) { return x.config.product_name; }, std::string(quorin::build::kProductName)},
      {"version", [](auto& x) { return x.config.version; }, std::string(quorin::build::kVersion)},
      {"identifier", [](auto& x) { return x.config.identifier; }, std::string(quorin::build::kIdentifier)},
      {"window count", [](auto& x) { return std::to_string(x.config.windows.size()); }, "1"},
      {"inject_script_api", [](auto& x) { return b(x.config.inject_script_api); }, "true"},
      {"webview_runtime system-installed",
       [](auto& x) { return b(x.config.webview_runtime.kind == quorin::WebViewRuntimeSource::Kind::SystemInstalled); }, "true"},
      {"dev_url", [](auto& x) { return x.config.dev_url.href(); }, "http://localhost:3000/"},
      {"bundle_icons", [](auto& x) { return x.config.bundle_icons.size() == 1 ? x.config.bundle_icons[0] : "?"; }, "icons/icon.ico"},
      {"security all off",
       [](auto& x) {
         const auto& s = x.config.security;
         return b(!s.csp && !s.dev_csp && s.headers.empty() && s.inline_capabilities.empty() &&
                  !s.asset_protocol_enabled && s.asset_protocol_scope.empty() && !s.isolation_pattern &&
                  !s.freeze_prototype);
       }, "true"},
      {"package.name", [](auto& x) { return x.package.name; }, "QUORIN Desktop"},
      {"package.version",
       [](auto& x) {
         const auto& v = x.package.version;
         return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
                (v.pre_release.empty() && v.build.empty() ? "" : "+extra");
       }, std::string(quorin::build::kVersion)},
      {"package.authors", [](auto& x) { return x.package.authors; }, "QUORIN"},
      {"package.description", [](auto& x) { return x.package.description; }, "QUORIN desktop shell"},
      {"package.package_name", [](auto& x) { return x.package.package_name; }, "quorin-desktop"},
      {"asset_table empty", [](auto& x) { return b(x.asset_table.empty()); }, "true"},
      {"script_api_bundle is the bridge library",
       [](auto& x) {
         return b(x.script_api_bundle.size() == 1 &&
                  x.script_api_bundle[0] == file_text(QUORIN_SOURCE_DIR "/src/shell/bridge.js"));
       }, "true"},
      {"default_window_icon",
       [](auto& x) {
         const auto& icon = x.default_window_icon;
         return icon ? std::to_string(icon->width) + "x" + std::to_string(icon->height) + ":" +
                           std::to_string(icon->rgba.size())
                     : "none";
       }, "256x256:262144"},
      {"access_table keys", [](auto& x) { return std::to_string(x.access_table.commands.size()); }, "6"},
      // The main window.
      {"label", [&](auto& x) { return w(x).label; }, "main"},
      {"create", [&](auto& x) { return b(w(x).create); }, "true"},
      {"url", [&](auto& x) { return w(x).url.href(); }, production},
      {"title", [&](auto& x) { return w(x).title; }, "QUORIN Desktop"},
      {"size", [&](auto& x) { return n(w(x).width) + "x" + n(w(x).height); }, "1280x800"},
      {"position/min/max/overflow absent",
       [&](auto& x) { return b(!w(x).position && !w(x).min_size && !w(x).max_size && !w(x).prevent_overflow); }, "true"},
      {"center", [&](auto& x) { return b(w(x).center); }, "false"},
      {"resizable maximizable minimizable closable",
       [&](auto& x) { return b(w(x).resizable && w(x).maximizable && w(x).minimizable && w(x).closable); }, "true"},
      {"maximized fullscreen", [&](auto& x) { return b(w(x).maximized || w(x).fullscreen); }, "false"},
      {"visible focus focusable", [&](auto& x) { return b(w(x).visible && w(x).focus && w(x).focusable); }, "true"},
      {"decorations", [&](auto& x) { return b(w(x).decorations); }, "false"},
      {"shadow", [&](auto& x) { return b(w(x).shadow); }, "true"},
      {"transparent always_on_top always_on_bottom skip_taskbar content_protected",
       [&](auto& x) {
         const auto& s = w(x);
         return b(s.transparent || s.always_on_top || s.always_on_bottom || s.skip_taskbar || s.content_protected);
       }, "false"},
      {"optional settings absent",
       [&](auto& x) {
         const auto& s = w(x);
         return b(!s.theme && !s.window_effects && !s.background_color && !s.window_class_name && !s.parent &&
                  !s.user_agent && !s.additional_browser_args && !s.proxy_url && !s.data_directory &&
                  !s.devtools && !s.background_throttling);
       }, "true"},
      {"incognito", [&](auto& x) { return b(w(x).incognito); }, "false"},
      {"drag_drop_enabled", [&](auto& x) { return b(w(x).drag_drop_enabled); }, "true"},
      {"zoom_hotkeys_enabled", [&](auto& x) { return b(w(x).zoom_hotkeys_enabled); }, "false"},
      {"javascript_disabled browser_extensions_enabled use_https_scheme",
       [&](auto& x) { return b(w(x).javascript_disabled || w(x).browser_extensions_enabled || w(x).use_https_scheme); }, "false"},
      {"scroll_bar_style default",
       [&](auto& x) { return b(w(x).scroll_bar_style == quorin::ScrollBarStyle::Default); }, "true"},
  };
  for (const auto& field : fields) {
    EXPECT_EQ(field.read(c), field.expected) << field.name;
  }
  for (const auto& [key, entries] : c.access_table.commands) EXPECT_EQ(entries.size(), 9u) << key;
}

}  // namespace
