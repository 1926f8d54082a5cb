# SPDX-License-Identifier: MIT
# Runs at install time (install(CODE) in cmake/install.cmake): writes a
# pkg-config file from SMD_PC_TEMPLATE for the prefix of this installation,
# into DESTDIR when one is set, and records it in the install manifest.
block(SCOPE_FOR VARIABLES PROPAGATE CMAKE_INSTALL_MANIFEST_FILES)
  set(prefix "${CMAKE_INSTALL_PREFIX}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${SMD_PC_${kind}}")
      set(dir_${kind} "${SMD_PC_${kind}}")
      set(pc_${kind} "${SMD_PC_${kind}}")
    else()
      set(dir_${kind} "${prefix}/${SMD_PC_${kind}}")
      set(pc_${kind} "\${prefix}/${SMD_PC_${kind}}")
    endif()
  endforeach()
  set(libdir "${pc_LIBDIR}")
  set(includedir "${pc_INCLUDEDIR}")

  get_filename_component(name "${SMD_PC_TEMPLATE}" NAME_WE)
  set(installed "${dir_LIBDIR}/pkgconfig/${name}.pc")
  message(STATUS "Installing: $ENV{DESTDIR}${installed}")
  configure_file("${SMD_PC_TEMPLATE}" "$ENV{DESTDIR}${installed}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endblock()
