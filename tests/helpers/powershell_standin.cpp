// Stands in for "powershell" in tests: appends its arguments (argv[0] left
// out) as one JSON array line to the file named by QUORIN_STANDIN_RECORD,
// sleeps QUORIN_STANDIN_SLEEP_MS milliseconds if set, and exits with
// QUORIN_STANDIN_EXIT_CODE (0 if unset). With QUORIN_STANDIN_GROW_MS, a
// download ("-Command" and its script) appends 64 KiB to the script's
// installer file every 100 ms for that long first (the first after 100 ms),
// as a slow download does.
// On Windows, QUORIN_STANDIN_STARTUP_RECORD names a file that gets the
// window part of its STARTUPINFO as one JSON line ({"flags":...,"show":...}).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

// The narrow argv of a Windows program is in the ANSI code page; the test
// compares UTF-8, so the arguments are read as UTF-16 and converted.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length) - 1);
    out.push_back(std::move(text));
  }
  LocalFree(wide);
  return out;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

// The value of `$installer = '...'` in a download script, with its doubled
// quotation marks taken back to one.
std::string installer_of(const std::string& script) {
  const std::string start = "$installer = '";
  std::size_t i = script.find(start);
  if (i == std::string::npos) return {};
  std::string value;
  for (i += start.size(); i < script.size(); ++i) {
    if (script[i] == '\'') {
      if (i + 1 < script.size() && script[i + 1] == '\'') {
        value.push_back('\'');
        ++i;
        continue;
      }
      break;
    }
    value.push_back(script[i]);
  }
  return value;
}

void grow_installer(const std::vector<std::string>& args, long total_ms) {
  if (args.size() != 5 || args[3] != "-Command") return;
  const std::string installer = installer_of(args[4]);
  const std::string chunk(64 * 1024, 'x');
  // The first bytes arrive a moment after the start, as over a network:
  // the shell's first notice, shown as the download starts, reads nothing yet.
  for (long elapsed = 0; elapsed < total_ms; elapsed += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (std::FILE* file = std::fopen(installer.c_str(), "ab")) {
      std::fwrite(chunk.data(), 1, chunk.size(), file);
      std::fclose(file);
    }
  }
}

int main(int argc, char** argv) {
#ifdef _WIN32
  if (const char* startup_record = std::getenv("QUORIN_STANDIN_STARTUP_RECORD")) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::string line = nlohmann::json{{"flags", startup.dwFlags}, {"show", startup.wShowWindow}}.dump() + "\n";
    if (std::FILE* file = std::fopen(startup_record, "ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
#endif
  if (const char* record = std::getenv("QUORIN_STANDIN_RECORD")) {
    const std::string line =
        nlohmann::json(arguments(argc, argv)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // One write per line, so records of concurrent stand-ins do not interleave.
    if (std::FILE* file = std::fopen(record, "ab")) {
      std::setvbuf(file, nullptr, _IOFBF, line.size());
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  if (const char* grow_ms = std::getenv("QUORIN_STANDIN_GROW_MS")) grow_installer(arguments(argc, argv), std::atol(grow_ms));
  if (const char* sleep_ms = std::getenv("QUORIN_STANDIN_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep_ms)));
  }
  const char* code = std::getenv("QUORIN_STANDIN_EXIT_CODE");
  return code ? std::atoi(code) : 0;
}
