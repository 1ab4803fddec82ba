# Compiles the application icon into quorin_core: the icon file's bytes, which
# the setup hook decodes, and the pixels of its 256 x 256 image as the default
# window icon (config/embedded_icon.h). Generated at build time into the build
# tree, and again whenever the icon or the generator changes.
set(QUORIN_EMBEDDED_ICON_SOURCE ${QUORIN_GENERATED_DIR}/config/embedded_icon.cpp)
add_custom_command(
  OUTPUT ${QUORIN_EMBEDDED_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORIN_GENERATED_DIR}/config
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/embed_icon.py
          ${QUORIN_ICON_FILE} ${QUORIN_EMBEDDED_ICON_SOURCE}
  DEPENDS ${QUORIN_ICON_FILE} ${PROJECT_SOURCE_DIR}/tools/embed_icon.py
  COMMENT "Embedding ${QUORIN_ICON_FILE}"
  VERBATIM)
target_sources(quorin_core PRIVATE ${QUORIN_EMBEDDED_ICON_SOURCE})
