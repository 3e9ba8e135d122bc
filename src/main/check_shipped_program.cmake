# cmake -DPROGRAM=<grooveseek> -P check_shipped_program.cmake
# Fails unless the program refuses --automation as the shipped one does: a
# test build (GROOVESEEK_AUTOMATION) is never packaged. Its usage is read
# first, so that a test build is never started.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" --help RESULT_VARIABLE status OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${usage}")
endif()
if(NOT usage MATCHES "--automation")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY "${PROGRAM}" --automation
                  RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_VARIABLE answer)
endif()
if(usage MATCHES "--automation" OR NOT status EQUAL 2 OR NOT answer MATCHES "unknown argument '--automation'")
  message(FATAL_ERROR "${PROGRAM} accepts --automation: a test build (GROOVESEEK_AUTOMATION=ON) is never "
                      "packaged; package from a build configured without it")
endif()
