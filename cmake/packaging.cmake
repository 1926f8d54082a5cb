# Debian packages with CPack: one binary package per install component.
#   runtime  libsmdtable1     libsmdtable.so.1.x and libsmdfilter.so
#   dev      libsmdtable-dev  headers, libsmdtable.so, pkg-config files, CMake package
#   tool     smdcat           the program, its manual page, bash completion
#   sqlite   libsqlite3-mod-smdtable  the SQLite extension
#   python   python3-smdfilter        the Python package
# A component of any other name still becomes a package of its own, named
# smdfilter-COMPONENT unless CPACK_DEBIAN_<COMPONENT>_PACKAGE_NAME is set
# here. Each component's package takes its description from
# CPACK_COMPONENT_<COMPONENT>_DESCRIPTION (first line: the synopsis), and
# depends on the library package through CPACK_COMPONENT_<COMPONENT>_DEPENDS
# runtime when it loads the libraries.
#
# Build them from a build configured with -DCMAKE_INSTALL_PREFIX=/usr, so
# that the libraries land in Debian's multiarch directory:
#   cpack --config BUILD/CPackConfig.cmake -B OUTDIR
# scripts/package-check does that and installs and tries the packages.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "smdfilter developers")
set(CPACK_PACKAGE_CONTACT "smdfilter developers <dev@example.invalid>")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries each package's programs need
# (dpkg-shlibdeps), and from the components it depends on, with the exact
# version. libsmdtable.so.1 is found in the build tree, as no package of the
# system provides it yet; its package comes in through the component depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_target_property(smd_library_dir smdtable LIBRARY_OUTPUT_DIRECTORY)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${smd_library_dir})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# A shlibs file and the ldconfig trigger for the library package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Libraries")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "Smart DataBase table reader library and filter
libsmdtable reads Smart DataBase tables row by row through a C interface.
libsmdfilter is the read-only stream filter that it loads, and that
document viewer hosts load with dlopen.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libsmdtable1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The loader's cache is refreshed by dpkg's ldconfig trigger, as Debian's
# library packages do (CPack adds its own ldconfig call besides).
file(WRITE ${PROJECT_BINARY_DIR}/cpack/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/cpack/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Development files")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Smart DataBase table reader library: development files
The headers smdtable.h and smdfilter.h, the link libsmdtable.so, the
pkg-config files smdtable and smdfilter, and the CMake package smdtable.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libsmdtable-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

set(CPACK_COMPONENT_TOOL_DISPLAY_NAME "smdcat")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "show and export Smart DataBase table files
smdcat shows Smart DataBase tables as an aligned table, CSV, TSV, JSON or
NDJSON, writes SQL, and imports them into SQLite databases. It also ships
smdview.html, the same viewer and exports in one web page that works offline
in any browser (/usr/share/smdfilter/smdview.html).")
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME smdcat)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

set(CPACK_COMPONENT_SQLITE_DISPLAY_NAME "SQLite extension for Smart DataBase tables")
set(CPACK_COMPONENT_SQLITE_DESCRIPTION
  "query Smart DataBase tables in place from SQLite
libsmdsqlite is a loadable SQLite extension: the virtual table module smd reads
a table file where it lies, and smd_columns lists its columns.")
set(CPACK_COMPONENT_SQLITE_DEPENDS runtime)
set(CPACK_DEBIAN_SQLITE_PACKAGE_NAME libsqlite3-mod-smdtable)
set(CPACK_DEBIAN_SQLITE_PACKAGE_SECTION libs)

set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module for Smart DataBase tables")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "read Smart DataBase tables from Python
The smdfilter package reads table files row by row as typed Python values, and
copies them into SQLite or pandas.")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
# The module is built for the interpreter that Debian's python3 names.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-smdfilter)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)

include(CPack)
