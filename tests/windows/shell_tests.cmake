# The Win32 window shell under Wine: the real executable, the shell driven by
# page commands on standard input, and a WM_COPYDATA sender, in a private X
# session with openbox. Included from tests/windows/CMakeLists.txt.

# The real shell and registrations, commands from standard input, the
# WebView2 runtime taken as present and no page in the window.
add_executable(quorin_window_driver WIN32 ${CMAKE_CURRENT_LIST_DIR}/window_driver.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/runtime_present.cpp)
target_link_libraries(quorin_window_driver PRIVATE quorin_core quorin_shell quorin_page_host_none)

# Any process of the session sending WM_COPYDATA to a window it finds.
add_executable(quorin_copydata_sender ${CMAKE_CURRENT_LIST_DIR}/copydata_sender.cpp)
target_link_libraries(quorin_copydata_sender PRIVATE shell32 user32)

# The page side of the bridge on WebView2, run in Node: what nothing under
# Wine can run, since the runtime double runs no page script.
find_program(QUORIN_NODE NAMES node nodejs NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_test(NAME webview2_page_transport
         COMMAND ${QUORIN_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_transport_test.js
                 ${PROJECT_SOURCE_DIR}/src/shell/win32/bridge_webview2.js ${PROJECT_SOURCE_DIR}/src/shell/bridge.js)
add_test(NAME webview2_document_guard
         COMMAND ${QUORIN_NODE} ${CMAKE_CURRENT_LIST_DIR}/document_guard_test.js
                 ${PROJECT_SOURCE_DIR}/src/shell/win32/document_guard_webview2.js)

# Everything below runs Microsoft's loader (WebView2Loader.dll of the SDK).
if(NOT QUORIN_HAVE_WEBVIEW2_SDK)
  message(STATUS "Win32 shell tests need the WebView2 SDK's loader: not registered")
  return()
endif()

# The runtime lookup through Microsoft's loader, run under Wine.
add_executable(webview2_runtime_test ${CMAKE_CURRENT_LIST_DIR}/webview2_runtime_test.cpp)
target_link_libraries(webview2_runtime_test PRIVATE quorin_webview2_runtime GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(webview2_runtime_test PRIVATE
  QUORIN_WEBVIEW2_LOADER="${QUORIN_RUNTIME_PATH_PREFIX}${QUORIN_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll")
add_test(NAME webview2_runtime_test COMMAND webview2_runtime_test)
add_dependencies(webview2_runtime_test wine_prefix)

# The test double of the WebView2 runtime, laid out as an installed runtime
# ({version}\EBWebView\x64\EmbeddedBrowserWebView.dll); the host tests
# register its folder in the prefix for the time they run.
set(runtime_double_version 138.0.3351.48)
set(runtime_double_folder ${CMAKE_CURRENT_BINARY_DIR}/webview2-runtime-double/${runtime_double_version})
string(REPLACE "." "," runtime_double_commas ${runtime_double_version})
add_library(quorin_runtime_double SHARED ${CMAKE_CURRENT_LIST_DIR}/runtime_double/runtime_double.cpp
                                         ${CMAKE_CURRENT_LIST_DIR}/runtime_double/runtime_double.rc)
target_include_directories(quorin_runtime_double SYSTEM PRIVATE ${QUORIN_WEBVIEW2_SDK_DIR}/include
                                                                ${PROJECT_BINARY_DIR}/webview2-shim)
target_link_libraries(quorin_runtime_double PRIVATE nlohmann_json::nlohmann_json ole32 user32 psapi)
target_compile_definitions(quorin_runtime_double PRIVATE QUORIN_DOUBLE_VERSION_COMMAS=${runtime_double_commas})
set_target_properties(quorin_runtime_double PROPERTIES
  PREFIX "" OUTPUT_NAME EmbeddedBrowserWebView
  RUNTIME_OUTPUT_DIRECTORY ${runtime_double_folder}/EBWebView/x64)

# Window tests need their own X server; they share the build's Wine prefix,
# whose wineserver they end between classes, so they run one at a time.
set(shell_test_environment
  "WINEPREFIX=${QUORIN_WINE_PREFIX}"
  "QUORIN_WINE=${QUORIN_WINE}"
  "QUORIN_WINESERVER=${QUORIN_WINESERVER}"
  "QUORIN_DESKTOP_EXE=$<TARGET_FILE:quorin-desktop>"
  "QUORIN_WINDOW_DRIVER=$<TARGET_FILE:quorin_window_driver>"
  "QUORIN_COPYDATA_SENDER=$<TARGET_FILE:quorin_copydata_sender>"
  "QUORIN_WEBVIEW2_LOADER=${QUORIN_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll"
  "QUORIN_WEBVIEW2_HEADER=${QUORIN_WEBVIEW2_SDK_DIR}/include/WebView2.h"
  "QUORIN_WEBVIEW2_DOWNLOAD_URL=${QUORIN_WEBVIEW2_DOWNLOAD_URL}"
  "QUORIN_RUNTIME_DOUBLE_FOLDER=${runtime_double_folder}"
  "QUORIN_PRODUCTION_ORIGIN=${QUORIN_PRODUCTION_ORIGIN}"
  "QUORIN_VERSION=${PROJECT_VERSION}"
  "QUORIN_SCREENSHOT_DIR=${PROJECT_BINARY_DIR}/screenshots"
  "QUORIN_STANDIN_DIR=$<TARGET_FILE_DIR:quorin_test_powershell>"
  "QUORIN_URL_SCHEME=${QUORIN_URL_SCHEME}"
  "QUORIN_PRODUCT_INSTALLER=${PROJECT_BINARY_DIR}/QUORIN-Setup-${PROJECT_VERSION}.exe")
foreach(script IN ITEMS test_window test_single_instance test_missing_runtime test_webview2_host test_update test_app_links)
  string(REPLACE "test_" "win32_" test_name ${script})
  add_test(NAME ${test_name} COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/${script}.py)
  set_tests_properties(${test_name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 600 LABELS desktop
                       ENVIRONMENT "${shell_test_environment}")
endforeach()
