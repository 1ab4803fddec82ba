# cmake -DFILE=<program> -DCERTIFICATE=<pem> -DKEY=<pem> -DDESCRIPTION=<text>
#       -DOSSLSIGNCODE=<path> [-DTIMESTAMP_URL=<url>] -P authenticode_sign.cmake
# Signs FILE in place with an Authenticode SHA-256 signature.
foreach(required FILE CERTIFICATE KEY DESCRIPTION OSSLSIGNCODE)
  if(NOT ${required})
    message(FATAL_ERROR "authenticode_sign.cmake: ${required} is not given")
  endif()
endforeach()
set(signed "${FILE}.signing")
set(timestamp)
if(TIMESTAMP_URL)
  set(timestamp -ts ${TIMESTAMP_URL})
endif()
file(REMOVE ${signed})
execute_process(
  COMMAND ${OSSLSIGNCODE} sign -certs ${CERTIFICATE} -key ${KEY} -h sha256 -n ${DESCRIPTION}
          ${timestamp} -in ${FILE} -out ${signed}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${signed})
  message(FATAL_ERROR "signing ${FILE} failed:\n${output}")
endif()
file(RENAME ${signed} ${FILE})
