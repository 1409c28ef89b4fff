# Fails, naming them, when any file under SOURCES includes a path that holds
# "../".
file(GLOB_RECURSE files "${SOURCES}/*.cpp" "${SOURCES}/*.hpp")
set(found "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*\\.\\./")
  foreach(line IN LISTS lines)
    list(APPEND found "${f}: ${line}")
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" shown)
  message(FATAL_ERROR "Includes that climb out of their folder:\n${shown}")
endif()
