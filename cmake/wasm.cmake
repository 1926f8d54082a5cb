# SPDX-License-Identifier: MIT
# What the WebAssembly build changes in the native targets' settings.

# A module is linked whole: no shared object, so neither position-independent
# code nor a guard against interposition (which clang then calls unused).
function(smd_wasm_objects target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(REMOVE_ITEM options -fno-semantic-interposition)
  list(APPEND options -flto)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE OFF
    COMPILE_OPTIONS "${options}")
endfunction()

# Link-time optimisation across the filter, the library and smdcat's code
# (the objects made before this file is read get it from smd_wasm_objects).
# Full LTO: Debian's emscripten ships its system libraries built for it, not
# for ThinLTO (which CMAKE_INTERPROCEDURAL_OPTIMIZATION would choose).
add_compile_options(-flto)
add_link_options(-flto)
