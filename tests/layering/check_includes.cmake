# Fails when a file of the module includes a folder above its own. The
# folders are layered framework <- common <- alarms <- orvanel: a file may
# include only its own folder and the folders to its left.
#
#   cmake -DMODULE_DIR=<src/rt/server/scripting/lumora> -P check_includes.cmake
if(NOT MODULE_DIR)
  message(FATAL_ERROR "MODULE_DIR is not set")
endif()

set(layers framework common alarms orvanel)
set(violations "")
set(checked 0)
foreach(layer IN LISTS layers)
  list(FIND layers ${layer} own_rank)
  file(GLOB_RECURSE files "${MODULE_DIR}/${layer}/*.h" "${MODULE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*[\"<]([A-Za-z0-9_]+)/")
        list(FIND layers "${CMAKE_MATCH_1}" included_rank)
        if(included_rank GREATER own_rank)
          file(RELATIVE_PATH shown "${MODULE_DIR}" "${file}")
          list(APPEND violations "${shown}: ${line}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no module files under ${MODULE_DIR}")
endif()
if(violations)
  list(JOIN violations "\n  " shown)
  message(FATAL_ERROR "includes against the layers framework <- common <- alarms <- orvanel:\n  ${shown}")
endif()
message(STATUS "${checked} files include only their own or lower layers")
