# Runs the engine fuzzer for SECONDS from the seed corpus, in WORK. With
# CLANG_BUILD set it first configures that clang build of SOURCE and builds
# the fuzzer there.
#
#   cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run_fuzzer.cmake
#   cmake -DSOURCE=... -DCLANG_BUILD=... -DCLANG=... -DCLANGXX=... -DSEEDS=... -DWORK=... -DSECONDS=... -P run_fuzzer.cmake
cmake_minimum_required(VERSION 3.25)

if(CLANG_BUILD)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${CLANG_BUILD} -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_C_COMPILER=${CLANG} -DCMAKE_CXX_COMPILER=${CLANGXX}
            -DBRANNOWICK_SANITIZE=ON -DBRANNOWICK_BENCHMARKS=OFF
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the clang build failed: ${status}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${CLANG_BUILD} --target engine_fuzzer -j2
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "building the fuzzer failed: ${status}")
  endif()
  set(FUZZER ${CLANG_BUILD}/tests/fuzz/engine_fuzzer)
endif()

# A fresh corpus each run, seeded from the source tree, which the run never writes.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(seeds)
  file(COPY ${seeds} DESTINATION ${WORK}/corpus)
endif()

set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=30 -rss_limit_mb=2048 -max_len=4096
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB artifacts ${WORK}/artifacts/*)
  message(FATAL_ERROR "the fuzzer found a problem (exit ${status}); reproducer: ${artifacts}")
endif()
