# Unicode tables of the IDNA code (src/base/url/idna_*.cpp), generated while
# building from Debian's unicode-data and python3-idna packages; nothing is
# downloaded and nothing generated lands in the source tree.
set(QUORIN_UNICODE_DATA_DIR /usr/share/unicode CACHE PATH
    "Unicode Character Database (Debian package unicode-data)")
set(QUORIN_UTS46_DATA /usr/lib/python3/dist-packages/idna/uts46data.py CACHE FILEPATH
    "UTS #46 mapping table module (Debian package python3-idna)")

set(quorin_idna_inputs
  ${QUORIN_UNICODE_DATA_DIR}/ReadMe.txt
  ${QUORIN_UNICODE_DATA_DIR}/UnicodeData.txt
  ${QUORIN_UNICODE_DATA_DIR}/DerivedNormalizationProps.txt
  ${QUORIN_UNICODE_DATA_DIR}/extracted/DerivedCombiningClass.txt
  ${QUORIN_UNICODE_DATA_DIR}/extracted/DerivedBidiClass.txt
  ${QUORIN_UNICODE_DATA_DIR}/extracted/DerivedJoiningType.txt
  ${QUORIN_UTS46_DATA})
foreach(input IN LISTS quorin_idna_inputs)
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing: install the Debian packages unicode-data and python3-idna")
  endif()
endforeach()

set(quorin_idna_tables ${QUORIN_GENERATED_DIR}/idna/idna_tables.cpp)
add_custom_command(
  OUTPUT ${quorin_idna_tables}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_idna_tables.py
          --unicode-dir ${QUORIN_UNICODE_DATA_DIR}
          --uts46data ${QUORIN_UTS46_DATA}
          --output ${quorin_idna_tables}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_idna_tables.py ${quorin_idna_inputs}
  COMMENT "Generating the IDNA Unicode tables"
  VERBATIM)
target_sources(quorin_base PRIVATE ${quorin_idna_tables})

# Identifier characters of URL Pattern group names, from the same database.
set(quorin_identifier_ranges ${QUORIN_GENERATED_DIR}/urlpattern/identifier_ranges.inc)
add_custom_command(
  OUTPUT ${quorin_identifier_ranges}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/gen_identifier_ranges.py
          --properties ${QUORIN_UNICODE_DATA_DIR}/DerivedCoreProperties.txt
          --output ${quorin_identifier_ranges}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen_identifier_ranges.py ${QUORIN_UNICODE_DATA_DIR}/DerivedCoreProperties.txt
  COMMENT "Generating the identifier character ranges"
  VERBATIM)
target_sources(quorin_base PRIVATE ${quorin_identifier_ranges})
