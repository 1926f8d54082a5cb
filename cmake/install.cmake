# SPDX-License-Identifier: MIT
# What `cmake --install` puts where, in components that the Debian packages
# of debian/ follow (its *.install files):
#   runtime  libsmdfilter.so, libsmdtable.so.1.x and its soname link
#   dev      the headers, libsmdtable.so, a pkg-config file for each library,
#            the CMake package smdtable (targets smdtable::smdtable and
#            smdtable::smdfilter), the manual page smdtable(3)
#   tool     smdcat, its manual page and its bash completion, and the
#            browser viewer smdview.html of the wasm build (make web)
# Directories come from GNUInstallDirs: with the prefix /usr on Debian the
# libraries go to the multiarch directory (lib/x86_64-linux-gnu).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SMD_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/smdtable)

# A target's include directories in the source tree hold for the build only;
# an installed target gets CMAKE_INSTALL_INCLUDEDIR (INCLUDES DESTINATION).
function(smd_build_only_include_dirs target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    return()
  endif()
  set(wrapped)
  foreach(dir IN LISTS dirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" NORMALIZE in_source)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" NORMALIZE in_build)
    if(in_source OR in_build)
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    else()
      list(APPEND wrapped "${dir}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

# The libraries.
foreach(target smdfilter smdtable)
  smd_build_only_include_dirs(${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${target})
endforeach()
install(TARGETS smdfilter smdtable
  EXPORT smdtableTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/smdfilter.h
  ${PROJECT_SOURCE_DIR}/include/smdtable.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config files, written at install time for the prefix that the
# installation uses (`cmake --install --prefix`, DESTDIR staging), so that
# they always name the directories where the files went.
foreach(name smdtable smdfilter)
  install(CODE "
    set(SMD_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in\")
    set(SMD_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(SMD_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(SMD_PC_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/write_pkgconfig.cmake\")
    " COMPONENT dev)
endforeach()

# The CMake package: find_package(smdtable) gives smdtable::smdtable and
# smdtable::smdfilter.
install(EXPORT smdtableTargets
  NAMESPACE smdtable::
  DESTINATION ${SMD_CMAKE_PACKAGE_DIR}
  COMPONENT dev)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/smdtableConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/smdtableConfig.cmake
  INSTALL_DESTINATION ${SMD_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/smdtableConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/smdtableConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/smdtableConfigVersion.cmake
  DESTINATION ${SMD_CMAKE_PACKAGE_DIR}
  COMPONENT dev)

# The manual pages are kept in the repository (scripts/man writes them) and
# installed compressed, as Debian ships manual pages.
function(smd_install_manual_page page component)
  cmake_path(GET page EXTENSION LAST_ONLY section)
  string(SUBSTRING ${section} 1 -1 section)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/${page} ${PROJECT_BINARY_DIR}/${page}
    COMMAND gzip -n -9 -f ${PROJECT_BINARY_DIR}/${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
    VERBATIM)
  string(REPLACE . _ target ${page})
  add_custom_target(${target}_man ALL DEPENDS ${PROJECT_BINARY_DIR}/${page}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/${page}.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
smd_install_manual_page(smdtable.3 dev)

# smdcat. Its run path leads from the installed program to the installed
# libraries, so that it finds libsmdtable.so.1 and, beside it, the filter
# without any environment variable, whatever the prefix.
if(TARGET smdcat)
  file(RELATIVE_PATH smd_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(smdcat PROPERTIES INSTALL_RPATH "$ORIGIN/${smd_bin_to_lib}")
  install(TARGETS smdcat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

  smd_install_manual_page(smdcat.1 tool)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/smdcat.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME smdcat
    COMPONENT tool)

  # The browser viewer comes from the WebAssembly build (the wasm preset,
  # `make web`); where that has not run, nothing of it is installed.
  set(SMD_WEB_PAGE ${PROJECT_SOURCE_DIR}/build/wasm/web/smdview.html CACHE FILEPATH
    "The browser viewer to install, made by the wasm preset")
  install(FILES ${SMD_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/smdfilter
    COMPONENT tool OPTIONAL)
endif()

# Where scripts/package-check finds the programs of this build, to compare
# the installed ones with.
set(smd_built_programs "LIST_TABLE_BUILT=$<TARGET_FILE:list_table>\n")
if(TARGET smdcat)
  string(APPEND smd_built_programs "SMDCAT_BUILT=$<TARGET_FILE:smdcat>\n")
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/install-check.env CONTENT "${smd_built_programs}")

if(BUILD_TESTING)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
