# For each library: a header of its own compiles through its include view,
# and a header of every folder it must not use does not.
set(cases
  "trigger_engine|engine/trigger_engine.h|core/trigger_core.h,plugin/vst_trigger_plugin.h,vst/aeffect.h,vstgui/vstgui.h,editor/trigger_editor.h"
  "brannowick_core|core/trigger_core.h|vst/aeffect.h,vstgui/vstgui.h,editor/trigger_editor.h,plugin/vst_trigger_plugin.h,converter/conversion.h"
  "vstgui_kit|vstgui/vstgui.h|vst/aeffect.h,editor/trigger_editor.h,engine/trigger_engine.h,core/trigger_core.h"
  "brannowick_editor|editor/trigger_editor.h|vst/aeffect.h,plugin/vst_trigger_plugin.h,core/trigger_core.h"
  "brannowick_converter|converter/conversion.h|vst/aeffect.h,vstgui/vstgui.h,editor/trigger_editor.h,plugin/vst_trigger_plugin.h"
  "brannowick_lv2_plugin|lv2/lv2_plugin.h|vst/aeffect.h,vstgui/vstgui.h,editor/trigger_editor.h,plugin/vst_trigger_plugin.h"
  "BrannowickFreeLv2Ui|editor/trigger_editor.h|core/trigger_core.h,vst/aeffect.h,plugin/vst_trigger_plugin.h,lv2/lv2_plugin.h")

set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 target)
  list(GET parts 1 own)
  list(GET parts 2 forbidden)
  string(REPLACE "," ";" forbidden "${forbidden}")
  set(view ${LAYERS}/${target})
  if(NOT IS_DIRECTORY ${view} AND target MATCHES "[Ll]v2")
    continue()  # no LV2 build without the LV2 headers
  endif()
  if(NOT IS_DIRECTORY ${view})
    string(APPEND failures "no include view for ${target}\n")
    continue()
  endif()
  foreach(header IN LISTS own forbidden)
    set(probe ${CMAKE_CURRENT_BINARY_DIR}/layer_probe.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I ${view} -I ${GENERATED} ${probe}
      RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(header STREQUAL own AND NOT result EQUAL 0)
      string(APPEND failures "${target} cannot compile its own ${header}:\n${errors}\n")
    elseif(NOT header STREQUAL own AND result EQUAL 0)
      string(APPEND failures "${target} can include ${header}, which lies above it\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every layer compiles its own headers and refuses those above it")
