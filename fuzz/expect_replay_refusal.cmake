# cmake -DREPLAY=tool -DFOLDERS=a;b -DTEXT=regex -P expect_replay_refusal.cmake
# Passes only when the replay tool ends with status 1 (not 0, not a crash) and says TEXT on standard error.
execute_process(COMMAND ${REPLAY} ${FOLDERS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "1" OR NOT err MATCHES "${TEXT}")
  message(FATAL_ERROR "expected status 1 and \"${TEXT}\"; got status ${status}\n${out}${err}")
endif()
