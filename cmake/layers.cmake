# The layers, enforced by the compiler. Each library of the product sees only
# its own folder and the folders below it: its include path is a view in the
# build folder holding one link per folder it may use, so an include of any
# other folder (the engine naming the core, the core naming a format or the
# kit) does not compile. Tests, benchmarks and tools see the whole tree.
#
#   brannowick_layer(<target> <folder>...)   <folder>: a folder of the source tree
function(brannowick_layer target)
  set(view ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "brannowick_layer(${target}): no folder ${folder} in the source tree")
    endif()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()
