# Fails when a C++ source of the project differs from what clang-format makes
# of it under the project's .clang-format. Build folders are not sources.
# Links are not followed: a build folder may hold a link to / (a wine
# prefix's drive), and the layer views link back into the tree.
cmake_policy(SET CMP0009 NEW)
file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(sources "")
foreach(entry IN LISTS top)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${entry} OR IS_SYMLINK ${SOURCE_DIR}/${entry} OR entry MATCHES "^(build.*|\\..*)$")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${entry}/*.cpp ${SOURCE_DIR}/${entry}/*.h ${SOURCE_DIR}/${entry}/*.inc)
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no C++ sources found below ${SOURCE_DIR}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE result
  ERROR_VARIABLE findings)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format finds ${count} sources not all in the project's layout:\n${findings}"
                      "Run clang-format -i on the files named above.")
endif()
message(STATUS "${count} sources in the project's layout")
