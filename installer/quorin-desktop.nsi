; Per-user installer of QUORIN Desktop, built by makensis from CMake
; (cmake/Installer.cmake), which defines:
;   PRODUCT_NAME, COMPANY, IDENTIFIER, VERSION (major.minor.patch), APP_EXE,
;   ICON, OUT_FILE, SCHEME (the scheme of the app's links), and optionally WEBVIEW2_LOADER (WebView2Loader.dll,
;   installed beside the executable) and SIGN_COMMAND (signs the file %1).
; Silent use: "setup.exe /S" installs or upgrades in place, "uninstall.exe /S"
; removes everything it installed. It never starts the application: the update
; hand-off that runs it starts the application itself afterwards.

Unicode true
; The 64-bit stub: the program is x86-64 only, and the default 32-bit stub
; would also not run under a 64-bit-only Wine.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define APP_FILE "quorin-desktop.exe"
!define LOADER_FILE "WebView2Loader.dll"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"

!ifdef SIGN_COMMAND
  !finalize '${SIGN_COMMAND}'
  !uninstfinalize '${SIGN_COMMAND}'
!endif

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COMPANY}"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; Per-user: shortcuts and the uninstall entry belong to the current user.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  ; Upgrading in place replaces every file; a file still in use stops the
  ; install with the system's message instead of leaving a mixed version.
  SetOverwrite on
  File "/oname=${APP_FILE}" "${APP_EXE}"
  !ifdef WEBVIEW2_LOADER
    File "/oname=${LOADER_FILE}" "${WEBVIEW2_LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${APP_FILE}" "" "$INSTDIR\${APP_FILE}" 0

  ; The Apps & features entry of the current user.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Links of the app's scheme start the installed executable with the link as
  ; its one argument, for this user (an upgrade points them here again).
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT_NAME}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${APP_FILE},0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${APP_FILE}" "%1"'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\${APP_FILE}"
  Delete "$INSTDIR\${LOADER_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only an empty folder is removed: nothing the user put there is lost.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The scheme's keys go only while they still open this installation, and
  ; only the keys and values written above: another program that has since
  ; claimed the scheme keeps it.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  StrCmp $0 '"$INSTDIR\${APP_FILE}" "%1"' 0 scheme_done
    DeleteRegValue HKCU "${SCHEME_KEY}\shell\open\command" ""
    DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell\open\command"
    DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell\open"
    DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\shell"
    DeleteRegValue HKCU "${SCHEME_KEY}\DefaultIcon" ""
    DeleteRegKey /ifempty HKCU "${SCHEME_KEY}\DefaultIcon"
    DeleteRegValue HKCU "${SCHEME_KEY}" "URL Protocol"
    DeleteRegValue HKCU "${SCHEME_KEY}" ""
    DeleteRegKey /ifempty HKCU "${SCHEME_KEY}"
  scheme_done:
SectionEnd
