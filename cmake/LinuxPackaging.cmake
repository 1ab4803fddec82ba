# The Debian package of the Linux shell (scripts/build-deb): built on request,
# `cmake --build --preset release --target deb`, from this build's executable
# and web-process extension.
add_custom_target(deb
  COMMAND ${CMAKE_COMMAND} -E env QUORIN_VERSION=${PROJECT_VERSION} QUORIN_URL_SCHEME=${QUORIN_URL_SCHEME}
          "QUORIN_PRODUCT_NAME=${QUORIN_PRODUCT_NAME}" QUORIN_IDENTIFIER=${QUORIN_IDENTIFIER}
          bash ${PROJECT_SOURCE_DIR}/scripts/build-deb ${PROJECT_BINARY_DIR}
  DEPENDS quorin-desktop quorin-webext
  COMMENT "Building the Debian package"
  VERBATIM USES_TERMINAL)
