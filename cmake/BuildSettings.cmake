# The product's names, the same in every build: the package, the
# executable's resources, the desktop's registrations and the code read them
# from here (the version is the project's own, in CMakeLists.txt).
set(QUORIN_PRODUCT_NAME "QUORIN Desktop")
# The reverse-domain identifier of the configuration; it names the desktop
# entry, the AppStream component and the uninstall entry.
set(QUORIN_IDENTIFIER "local.quorin.desktop")

# The values chosen per product build. They are checked here so that a bad
# value stops the configure step, and baked into a generated header.
set(QUORIN_PRODUCTION_ORIGIN "https://app.quorin.example" CACHE STRING
    "Production web application origin: https, a host, no port, no path")
set(QUORIN_LOCAL_DEV_HOST "quorin-dev.local" CACHE STRING
    "Development host of the .local domain, served over https")
set(QUORIN_UPDATE_PUBLISHER "CN=QUORIN, O=QUORIN" CACHE STRING
    "Certificate subject that signs installers; empty accepts no installer")
set(QUORIN_WEBVIEW2_DOWNLOAD_URL "https://developer.microsoft.com/en-us/microsoft-edge/webview2/" CACHE STRING
    "Page the missing-runtime dialog links to (Windows): where users download the WebView2 runtime")
set(QUORIN_URL_SCHEME "quorin" CACHE STRING
    "Scheme of the links the app opens (<scheme>://open/<path>), registered with the desktop")
option(QUORIN_DEV_SERVER "Open the development address instead of the production origin" OFF)

if(NOT QUORIN_PRODUCTION_ORIGIN MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "QUORIN_PRODUCTION_ORIGIN must be an https origin with no port and no path, got '${QUORIN_PRODUCTION_ORIGIN}'")
endif()
if(NOT QUORIN_LOCAL_DEV_HOST MATCHES "^([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?\\.)+local$")
  message(FATAL_ERROR "QUORIN_LOCAL_DEV_HOST must be a host of the .local domain, got '${QUORIN_LOCAL_DEV_HOST}'")
endif()
if(NOT QUORIN_WEBVIEW2_DOWNLOAD_URL MATCHES "^https://[^\"<>\r\n\t ]+$")
  message(FATAL_ERROR "QUORIN_WEBVIEW2_DOWNLOAD_URL must be an https address without quotes, angle brackets or blanks, got '${QUORIN_WEBVIEW2_DOWNLOAD_URL}'")
endif()
# A scheme name in lower case. Web and file schemes, the engine's own and the
# shell's built-in pages cannot be taken over: the desktop would send their
# addresses here, or the app would take its own pages for links.
if(NOT QUORIN_URL_SCHEME MATCHES "^[a-z][a-z0-9+.-]*$")
  message(FATAL_ERROR "QUORIN_URL_SCHEME must be a scheme name in lower case (a letter, then letters, digits, '+', '-' or '.'), got '${QUORIN_URL_SCHEME}'")
endif()
set(quorin_reserved_schemes http https ws wss ftp file about blob data javascript mailto quorin-builtin)
if(QUORIN_URL_SCHEME IN_LIST quorin_reserved_schemes)
  message(FATAL_ERROR "QUORIN_URL_SCHEME must not be '${QUORIN_URL_SCHEME}': that scheme belongs to the web, the desktop or the shell itself")
endif()
if(QUORIN_UPDATE_PUBLISHER MATCHES "[\r\n]")
  message(FATAL_ERROR "QUORIN_UPDATE_PUBLISHER must be a single line")
endif()

# C++ string literals need their backslashes and quotes escaped.
function(quorin_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
quorin_cxx_literal(QUORIN_PRODUCT_NAME_LITERAL "${QUORIN_PRODUCT_NAME}")
quorin_cxx_literal(QUORIN_IDENTIFIER_LITERAL "${QUORIN_IDENTIFIER}")
quorin_cxx_literal(QUORIN_VERSION_LITERAL "${PROJECT_VERSION}")
quorin_cxx_literal(QUORIN_PRODUCTION_ORIGIN_LITERAL "${QUORIN_PRODUCTION_ORIGIN}")
quorin_cxx_literal(QUORIN_LOCAL_DEV_HOST_LITERAL "${QUORIN_LOCAL_DEV_HOST}")
quorin_cxx_literal(QUORIN_UPDATE_PUBLISHER_LITERAL "${QUORIN_UPDATE_PUBLISHER}")
quorin_cxx_literal(QUORIN_URL_SCHEME_LITERAL "${QUORIN_URL_SCHEME}")
quorin_cxx_literal(QUORIN_WEBVIEW2_DOWNLOAD_URL_LITERAL "${QUORIN_WEBVIEW2_DOWNLOAD_URL}")
if(QUORIN_DEV_SERVER)
  set(QUORIN_DEV_SERVER_VALUE true)
else()
  set(QUORIN_DEV_SERVER_VALUE false)
endif()
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(QUORIN_DEV_BUILD_VALUE false)
else()
  set(QUORIN_DEV_BUILD_VALUE true)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/config/build_settings.h @ONLY)
