# Fails when a C++ source of the project differs from what clang-format makes
# of it under the project's .clang-format. Build folders are not sources.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.inc)
list(FILTER sources EXCLUDE REGEX "^(build[^/]*|\\.git)/")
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
