# Builds the package directories. The catalogs come from po/, the payload from sample/;
# the Ansible role from contrib/ansible goes beside them. package_dir builds them
# all; package_dir_ARCH builds one (package_dir_x86_64: build/package/ alone, what
# try-it.sh runs).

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
  list(APPEND PACKAGE_FILES_${arch} ${dir}/setup)
endforeach()

set(PACKAGE_FILES ${PACKAGE_FILES_x86_64})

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

add_custom_target(package_dir_x86_64 DEPENDS ${PACKAGE_FILES})
add_custom_target(package_dir ALL)
add_dependencies(package_dir package_dir_x86_64)

# The other package directories take the same payload, OEM file and catalogs,
# copied once build/package/ is complete (so that no rule of it runs twice at
# once); their setup is built beside it.
foreach(arch ${SETUP_ARCHITECTURES})
  if(NOT arch STREQUAL x86_64)
    add_custom_target(package_setup_${arch} DEPENDS ${PACKAGE_FILES_${arch}})
    set(copies)
    foreach(file data.zip oeminfo.dat de/setup.mo en/setup.mo)
      add_custom_command(OUTPUT ${PACKAGE_DIR_${arch}}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${PACKAGE_DIR}/${file} ${PACKAGE_DIR_${arch}}/${file}
        DEPENDS ${PACKAGE_DIR}/${file}
        COMMENT "Package for ${arch}: ${file}")
      list(APPEND copies ${PACKAGE_DIR_${arch}}/${file})
    endforeach()
    add_custom_target(package_dir_${arch} DEPENDS ${copies})
    add_dependencies(package_dir_${arch} package_dir_x86_64 package_setup_${arch})
    add_dependencies(package_dir package_dir_${arch})
  endif()
endforeach()

# The Ansible role and its playbooks (contrib/ansible), in ansible/ beside the
# package directories, which its defaults take the packages from.
set(ANSIBLE_SOURCE_DIR ${CMAKE_SOURCE_DIR}/contrib/ansible)
set(ANSIBLE_DIR ${CMAKE_BINARY_DIR}/ansible)
file(GLOB_RECURSE ANSIBLE_SOURCES CONFIGURE_DEPENDS RELATIVE ${ANSIBLE_SOURCE_DIR} ${ANSIBLE_SOURCE_DIR}/*)
set(ANSIBLE_FILES)
foreach(file ${ANSIBLE_SOURCES})
  add_custom_command(OUTPUT ${ANSIBLE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${ANSIBLE_SOURCE_DIR}/${file} ${ANSIBLE_DIR}/${file}
    DEPENDS ${ANSIBLE_SOURCE_DIR}/${file}
    COMMENT "Ansible: ${file}")
  list(APPEND ANSIBLE_FILES ${ANSIBLE_DIR}/${file})
endforeach()
add_custom_target(package_ansible DEPENDS ${ANSIBLE_FILES})
add_dependencies(package_dir package_ansible)
