# SPDX-License-Identifier: MIT
# What the WebAssembly build changes in the native targets' settings.

# A module is linked whole: no shared object, so neither position-independent
# code nor a guard against interposition (which clang then calls unused).
function(smd_wasm_objects target)
  get_target_property(options ${target} COMPILE_OPTIONS)
  list(REMOVE_ITEM options -fno-semantic-interposition)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE OFF
    COMPILE_OPTIONS "${options}")
endfunction()
