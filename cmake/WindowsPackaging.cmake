# Authenticode signing and the NSIS installer of the Windows build.

# Signing: with a certificate and its private key (PEM files) the executable
# and the installer (and the uninstaller it writes) are signed with
# osslsigncode; with none, nothing is signed. WebView2Loader.dll ships with
# Microsoft's own signature and is left as it is.
set(QUORIN_SIGN_CERTIFICATE "" CACHE FILEPATH "Code-signing certificate chain (PEM); empty: unsigned")
set(QUORIN_SIGN_KEY "" CACHE FILEPATH "Private key of the code-signing certificate (PEM)")
set(QUORIN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamping service; empty: no time stamp")
if(QUORIN_SIGN_CERTIFICATE AND NOT QUORIN_SIGN_KEY OR QUORIN_SIGN_KEY AND NOT QUORIN_SIGN_CERTIFICATE)
  message(FATAL_ERROR "QUORIN_SIGN_CERTIFICATE and QUORIN_SIGN_KEY are given together or not at all")
endif()
if(QUORIN_SIGN_CERTIFICATE)
  find_program(QUORIN_OSSLSIGNCODE osslsigncode REQUIRED)
endif()
set(QUORIN_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/authenticode_sign.cmake)

# The command that signs one file in place, as a list.
function(quorin_sign_command out file certificate key)
  find_program(QUORIN_OSSLSIGNCODE osslsigncode REQUIRED)
  set(${out} ${CMAKE_COMMAND} -DFILE=${file} -DCERTIFICATE=${certificate} -DKEY=${key}
      -DDESCRIPTION=${QUORIN_PRODUCT_NAME} -DTIMESTAMP_URL=${QUORIN_SIGN_TIMESTAMP_URL}
      -DOSSLSIGNCODE=${QUORIN_OSSLSIGNCODE} -P ${QUORIN_SIGN_SCRIPT} PARENT_SCOPE)
endfunction()

# Signs a program target after every link, when a certificate is given.
function(quorin_sign_target target)
  cmake_parse_arguments(arg "" "CERTIFICATE;KEY" "" ${ARGN})
  if(NOT arg_CERTIFICATE)
    set(arg_CERTIFICATE ${QUORIN_SIGN_CERTIFICATE})
    set(arg_KEY ${QUORIN_SIGN_KEY})
  endif()
  if(arg_CERTIFICATE)
    quorin_sign_command(command $<TARGET_FILE:${target}> ${arg_CERTIFICATE} ${arg_KEY})
    add_custom_command(TARGET ${target} POST_BUILD COMMAND ${command} VERBATIM)
  endif()
endfunction()

# quorin_add_installer(<target> APP <program target> OUTPUT <file> [VERSION <x.y.z>]
#                      [UNSIGNED | CERTIFICATE <pem> KEY <pem>] [DEPENDS <files or targets>])
# Builds the installer of installer/quorin-desktop.nsi around APP (installed
# as quorin-desktop.exe), signed with the build's certificate unless another
# is named or it is UNSIGNED.
find_program(QUORIN_MAKENSIS makensis REQUIRED)
function(quorin_add_installer target)
  cmake_parse_arguments(arg "UNSIGNED" "APP;OUTPUT;VERSION;CERTIFICATE;KEY" "DEPENDS" ${ARGN})
  if(NOT arg_VERSION)
    set(arg_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT arg_CERTIFICATE AND NOT arg_UNSIGNED)
    set(arg_CERTIFICATE ${QUORIN_SIGN_CERTIFICATE})
    set(arg_KEY ${QUORIN_SIGN_KEY})
  endif()
  set(script ${PROJECT_SOURCE_DIR}/installer/quorin-desktop.nsi)
  set(defines
    "-DPRODUCT_NAME=${QUORIN_PRODUCT_NAME}" "-DCOMPANY=${QUORIN_COMPANY_NAME}"
    "-DIDENTIFIER=${QUORIN_IDENTIFIER}" "-DVERSION=${arg_VERSION}" "-DSCHEME=${QUORIN_URL_SCHEME}"
    "-DAPP_EXE=$<TARGET_FILE:${arg_APP}>" "-DICON=${QUORIN_ICON_FILE}" "-DOUT_FILE=${arg_OUTPUT}")
  set(inputs ${script} ${QUORIN_ICON_FILE} ${arg_APP} ${arg_DEPENDS})
  if(QUORIN_HAVE_WEBVIEW2_SDK)
    list(APPEND defines "-DWEBVIEW2_LOADER=${QUORIN_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll")
    list(APPEND inputs ${QUORIN_WEBVIEW2_SDK_DIR}/x64/WebView2Loader.dll)
  endif()
  if(arg_CERTIFICATE)
    # makensis runs it through the shell for the installer and for the
    # uninstaller it carries, with %1 standing for the file.
    quorin_sign_command(command "%1" ${arg_CERTIFICATE} ${arg_KEY})
    list(JOIN command "\" \"" command)
    list(APPEND defines "-DSIGN_COMMAND=\"${command}\"")
    list(APPEND inputs ${arg_CERTIFICATE} ${arg_KEY} ${QUORIN_SIGN_SCRIPT})
  endif()
  get_filename_component(output_dir ${arg_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${QUORIN_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${defines} ${script}
    DEPENDS ${inputs}
    COMMENT "Building the installer ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
endfunction()

# The product's installer, once the executable exists (it needs the Win32 shell).
if(TARGET quorin-desktop)
  quorin_sign_target(quorin-desktop)
  quorin_add_installer(quorin_installer APP quorin-desktop
                       OUTPUT ${PROJECT_BINARY_DIR}/QUORIN-Setup-${PROJECT_VERSION}.exe)
endif()
