# Builds the package directory. The catalogs come from po/, the payload from sample/.

set(PACKAGE_FILES ${PACKAGE_DIR}/setup)
if(SETUP_STATIC_WX)
  # Shipped stripped; the symbols stay beside the build in setup.debug, which
  # the package's setup names through its debug link.
  find_program(OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
  set(SETUP_DEBUG_FILE ${CMAKE_BINARY_DIR}/setup.debug)
  add_custom_command(OUTPUT ${PACKAGE_DIR}/setup ${SETUP_DEBUG_FILE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}
    COMMAND ${OBJCOPY} --only-keep-debug $<TARGET_FILE:setup> ${SETUP_DEBUG_FILE}
    COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${SETUP_DEBUG_FILE} $<TARGET_FILE:setup> ${PACKAGE_DIR}/setup
    DEPENDS setup
    COMMENT "Package: setup (stripped), setup.debug")
else()
  add_custom_command(OUTPUT ${PACKAGE_DIR}/setup
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:setup> ${PACKAGE_DIR}/setup
    DEPENDS setup
    COMMENT "Package: setup")
endif()

foreach(lang de en)
  add_custom_command(OUTPUT ${PACKAGE_DIR}/${lang}/setup.mo
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGE_DIR}/${lang}
    COMMAND ${MSGFMT} --check -o ${PACKAGE_DIR}/${lang}/setup.mo ${CMAKE_SOURCE_DIR}/po/${lang}.po
    DEPENDS ${CMAKE_SOURCE_DIR}/po/${lang}.po
    COMMENT "Package: ${lang}/setup.mo")
  list(APPEND PACKAGE_FILES ${PACKAGE_DIR}/${lang}/setup.mo)
endforeach()

# data.zip and oeminfo.dat of the sample package.
include(${CMAKE_SOURCE_DIR}/sample/Sample.cmake OPTIONAL)

add_custom_target(package_dir ALL DEPENDS ${PACKAGE_FILES})
