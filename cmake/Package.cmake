# Builds the package directories. The catalogs come from po/, the payload from
# sample/; the Ansible role from contrib/ansible goes beside them.

set(PACKAGE_FILES)
# PACKAGE_DIR holds the x86_64 setup, PACKAGE_DIR_i686 the i686 one (built in
# the old root only); each of SETUP_ARCHITECTURES gets its package directory.
foreach(arch ${SETUP_ARCHITECTURES})
  if(arch STREQUAL x86_64)
    set(dir ${PACKAGE_DIR})
    set(debug_file ${CMAKE_BINARY_DIR}/setup.debug)
  else()
    set(dir ${PACKAGE_DIR_${arch}})
    set(debug_file ${CMAKE_BINARY_DIR}/setup-${arch}.debug)
  endif()
  if(SETUP_STATIC_WX)
    # Shipped stripped; the symbols stay beside the build in setup.debug, which
    # the package's setup names through its debug link.
    find_program(OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
    add_custom_command(OUTPUT ${dir}/setup ${debug_file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${OBJCOPY} --only-keep-debug ${SETUP_PROGRAM_${arch}} ${debug_file}
      COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} ${SETUP_PROGRAM_${arch}} ${dir}/setup
      DEPENDS ${SETUP_PROGRAM_DEPENDS_${arch}}
      COMMENT "Package: setup for ${arch} (stripped), its symbols")
  else()
    add_custom_command(OUTPUT ${dir}/setup
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${SETUP_PROGRAM_${arch}} ${dir}/setup
      DEPENDS ${SETUP_PROGRAM_DEPENDS_${arch}}
      COMMENT "Package: setup")
  endif()
  list(APPEND PACKAGE_FILES ${dir}/setup)
endforeach()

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

# The other package directories take the same payload, OEM file and catalogs.
foreach(arch ${SETUP_ARCHITECTURES})
  if(NOT arch STREQUAL x86_64)
    foreach(file data.zip oeminfo.dat de/setup.mo en/setup.mo)
      add_custom_command(OUTPUT ${PACKAGE_DIR_${arch}}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${PACKAGE_DIR}/${file} ${PACKAGE_DIR_${arch}}/${file}
        DEPENDS ${PACKAGE_DIR}/${file}
        COMMENT "Package for ${arch}: ${file}")
      list(APPEND PACKAGE_FILES ${PACKAGE_DIR_${arch}}/${file})
    endforeach()
  endif()
endforeach()

# The Ansible role and its playbooks (contrib/ansible), in ansible/ beside the
# package directories, which its defaults take the packages from.
set(ANSIBLE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/contrib/ansible)
set(ANSIBLE_DIR ${CMAKE_BINARY_DIR}/ansible)
file(GLOB_RECURSE ANSIBLE_FILES CONFIGURE_DEPENDS RELATIVE ${ANSIBLE_SOURCE_DIR} ${ANSIBLE_SOURCE_DIR}/*)
foreach(file ${ANSIBLE_FILES})
  add_custom_command(OUTPUT ${ANSIBLE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${ANSIBLE_SOURCE_DIR}/${file} ${ANSIBLE_DIR}/${file}
    DEPENDS ${ANSIBLE_SOURCE_DIR}/${file}
    COMMENT "Ansible: ${file}")
  list(APPEND PACKAGE_FILES ${ANSIBLE_DIR}/${file})
endforeach()

add_custom_target(package_dir ALL DEPENDS ${PACKAGE_FILES})
