# The sample package's payload (data.zip) and OEM file, built with the project's
# package builder tools/makepayload. Included by cmake/Package.cmake; appends
# its outputs to PACKAGE_FILES.

set(SAMPLE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/sample)
set(SAMPLE_BUILD_DIR ${CMAKE_BINARY_DIR}/sample)

# The prebuilt object of the driver, as the package ships it.
add_custom_command(OUTPUT ${SAMPLE_BUILD_DIR}/lcapibase.o
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SAMPLE_BUILD_DIR}
  COMMAND ${CMAKE_C_COMPILER} -c -O2 -fno-pic -o ${SAMPLE_BUILD_DIR}/lcapibase.o
          ${SAMPLE_SOURCE_DIR}/driver/lcapibase.c
  DEPENDS ${SAMPLE_SOURCE_DIR}/driver/lcapibase.c
  COMMENT "Sample payload: lcapibase.o")

# The user library under its four names (all for the build host's architecture).
set(SAMPLE_LIBRARIES)
foreach(library libcapi20.so.2 libcapi20.so.3 libcapi20_64.so.2 libcapi20_64.so.3)
  add_custom_command(OUTPUT ${SAMPLE_BUILD_DIR}/${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SAMPLE_BUILD_DIR}
    COMMAND ${CMAKE_C_COMPILER} -shared -fPIC -O2 -I${SAMPLE_SOURCE_DIR}/include
            -Wl,-soname,${library} -o ${SAMPLE_BUILD_DIR}/${library} ${SAMPLE_SOURCE_DIR}/lib/capi20.c
    DEPENDS ${SAMPLE_SOURCE_DIR}/lib/capi20.c ${SAMPLE_SOURCE_DIR}/include/capi20.h
    COMMENT "Sample payload: ${library}")
  list(APPEND SAMPLE_LIBRARIES ${SAMPLE_BUILD_DIR}/${library})
endforeach()

file(GLOB SAMPLE_SOURCES CONFIGURE_DEPENDS
  ${SAMPLE_SOURCE_DIR}/driver/* ${SAMPLE_SOURCE_DIR}/include/* ${SAMPLE_SOURCE_DIR}/tools/*
  ${SAMPLE_SOURCE_DIR}/doc/*)

add_custom_command(OUTPUT ${PACKAGE_DIR}/data.zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}
  COMMAND $<TARGET_FILE:makepayload> -d ${SAMPLE_BUILD_DIR} ${PACKAGE_DIR}/data.zip
          ${SAMPLE_SOURCE_DIR}/payload.txt
  DEPENDS makepayload ${SAMPLE_SOURCE_DIR}/payload.txt ${SAMPLE_SOURCES}
          ${SAMPLE_BUILD_DIR}/lcapibase.o ${SAMPLE_LIBRARIES}
  COMMENT "Package: data.zip")

add_custom_command(OUTPUT ${PACKAGE_DIR}/oeminfo.dat
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${SAMPLE_SOURCE_DIR}/oeminfo.dat ${PACKAGE_DIR}/oeminfo.dat
  DEPENDS ${SAMPLE_SOURCE_DIR}/oeminfo.dat
  COMMENT "Package: oeminfo.dat")

list(APPEND PACKAGE_FILES ${PACKAGE_DIR}/data.zip ${PACKAGE_DIR}/oeminfo.dat)
