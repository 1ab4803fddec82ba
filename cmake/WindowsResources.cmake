# The resources of the Windows executable (resources/windows/): the
# application icon as icon group 32512, the version resource and the
# application manifest. The .rc is filled in from the project's values into
# the build tree and compiled by windres through CMake's RC language; programs
# link the object library quorin_windows_resources.
set(QUORIN_COMPANY_NAME "quorin")
set(QUORIN_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/resources/windows)
set(QUORIN_MANIFEST_FILE ${QUORIN_RESOURCES_DIR}/quorin-desktop.manifest)

set(QUORIN_RC_ICON_FILE ${QUORIN_ICON_FILE})
set(QUORIN_RC_MANIFEST_FILE ${QUORIN_MANIFEST_FILE})
set(QUORIN_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(QUORIN_RC_VERSION_TEXT "${PROJECT_VERSION}")
set(QUORIN_RC_COMPANY "${QUORIN_COMPANY_NAME}")
set(QUORIN_RC_PRODUCT_NAME "${QUORIN_PRODUCT_NAME}")
set(quorin_rc ${QUORIN_GENERATED_DIR}/resources/quorin-desktop.rc)
configure_file(${QUORIN_RESOURCES_DIR}/quorin-desktop.rc.in ${quorin_rc} @ONLY)

add_library(quorin_windows_resources OBJECT ${quorin_rc})
# windres does not see the icon and manifest files as dependencies.
set_source_files_properties(${quorin_rc} PROPERTIES OBJECT_DEPENDS "${QUORIN_ICON_FILE};${QUORIN_MANIFEST_FILE}")
