# The Windows build made on Linux (cmake/toolchains/x86_64-w64-mingw32.cmake):
# dependencies taken from Debian's packages without putting the host's
# /usr/include on the cross compiler's path, and Wine to run what is built.

# nlohmann-json is header-only. Debian's CMake package would add /usr/include,
# whose glibc headers must never reach the MinGW compiler, so only the
# library's own header folder is linked into a folder of the build tree.
find_path(QUORIN_NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
          PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "Folder holding nlohmann/json.hpp (Debian package nlohmann-json3-dev)")
if(NOT QUORIN_NLOHMANN_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
set(quorin_deps_include ${PROJECT_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${quorin_deps_include})
file(CREATE_LINK ${QUORIN_NLOHMANN_JSON_INCLUDE_DIR}/nlohmann ${quorin_deps_include}/nlohmann SYMBOLIC)
add_library(quorin_nlohmann_json INTERFACE)
target_include_directories(quorin_nlohmann_json SYSTEM INTERFACE ${quorin_deps_include})
add_library(nlohmann_json::nlohmann_json ALIAS quorin_nlohmann_json)

# zlib from libz-mingw-w64-dev, linked statically like everything else.
set(ZLIB_USE_STATIC_LIBS ON)

# The WebView2 SDK, used where it stands (never copied into the project).
set(QUORIN_WEBVIEW2_SDK_DIR "" CACHE PATH
    "Microsoft.Web.WebView2 NuGet package folder (include/WebView2.h, x64/WebView2Loader.dll)")
if(QUORIN_WEBVIEW2_SDK_DIR AND EXISTS ${QUORIN_WEBVIEW2_SDK_DIR}/include/WebView2.h)
  set(QUORIN_HAVE_WEBVIEW2_SDK ON)
  message(STATUS "WebView2 SDK: ${QUORIN_WEBVIEW2_SDK_DIR}")
else()
  set(QUORIN_HAVE_WEBVIEW2_SDK OFF)
  message(STATUS "WebView2 SDK: not found at '${QUORIN_WEBVIEW2_SDK_DIR}'")
endif()

# Wine runs the cross-built programs: CMake prefixes it to every test command
# (and to anything else it runs from a target). The prefix belongs to this
# build tree, so parallel builds never share or race over one; the overrides
# keep Wine from offering to install Mono and Gecko, which nothing here uses.
find_program(QUORIN_WINE wine REQUIRED)
find_program(QUORIN_WINESERVER wineserver REQUIRED)
set(QUORIN_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
set(quorin_wine_environment
    "export WINEPREFIX='${QUORIN_WINE_PREFIX}' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='")
set(QUORIN_WINE_RUN ${PROJECT_BINARY_DIR}/wine/run)
file(CONFIGURE OUTPUT ${QUORIN_WINE_RUN} CONTENT "#!/bin/sh\n${quorin_wine_environment}\nexec '${QUORIN_WINE}' \"$@\"\n")
file(CHMOD ${QUORIN_WINE_RUN} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORIN_WINE_RUN})

# The prefix is made while building (about 20 s and 0.7 GB), so the tests
# never pay for it and never race to create it; wineserver -w returns once
# everything wineboot started has finished.
set(QUORIN_WINE_PREFIX_STAMP ${QUORIN_WINE_PREFIX}/system.reg)
add_custom_command(
  OUTPUT ${QUORIN_WINE_PREFIX_STAMP}
  COMMAND sh -c "${quorin_wine_environment} && '${QUORIN_WINE}' wineboot.exe --init && '${QUORIN_WINESERVER}' -w"
  COMMENT "Creating the Wine prefix ${QUORIN_WINE_PREFIX}"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${QUORIN_WINE_PREFIX_STAMP})

# Paths handed to programs running under Wine: a Unix path such as /tmp/x is
# relative to the current drive there, so each one is given through drive Z:,
# which Wine maps to the Unix root.
set(QUORIN_RUNTIME_PATH_PREFIX "Z:")
