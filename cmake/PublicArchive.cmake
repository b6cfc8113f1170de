# The installed archive libpelkomduserapi.a holds one object: every object
# file of the client's libraries joined by a relocatable link, in which only
# the public classes stay global. A program that links it can have classes of
# its own named like the library's internal ones (CThread, CReactor, ...):
# the library's are local to its object and never meet the program's.
#
#   ld -r --force-group-allocation   joins the objects; the self-registering
#                                    network factories come along, as the
#                                    whole object is linked or nothing, and
#                                    the inline functions' groups are settled
#                                    here, so that none of them is later
#                                    exchanged for a program's copy
#   objcopy --keep-global-symbols    makes every other defined symbol local
#                                    (not those of STB_GNU_UNIQUE binding:
#                                    Platform.cmake has g++ use none)
#
# The kept symbols are given by pattern: the members, vtable and typeinfo of
# each class that the public headers define (names from `class NAME` at the
# start of a line), in their mangled forms _ZN<len><NAME>*, _ZNK<len><NAME>*
# and _ZT{V,I,S}<len><NAME>. The record structures are plain data and have no
# symbols. The patterns are written to pelkomduserapi.keep in the build tree.
#
# Included, this file gives pelko_public_archive(); run with cmake -P (which
# that function does at build time), it makes the archive.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # pelko_public_archive(<archive> LIBRARIES <target>... HEADER_DIRS <dir>...)
  function(pelko_public_archive archive)
    cmake_parse_arguments(PARSE_ARGV 1 _pa "" "" "LIBRARIES;HEADER_DIRS")
    # The GNU linker, whatever links the build (lld 14 has no
    # --force-group-allocation).
    find_program(PELKO_PARTIAL_LINKER NAMES ld.bfd ld)
    if(NOT PELKO_PARTIAL_LINKER OR NOT CMAKE_OBJCOPY OR NOT CMAKE_AR)
      message(FATAL_ERROR "the installed archive needs GNU ld, objcopy and ar")
    endif()
    # The list of object files lies beside the archive, one per
    # configuration in a multi-config build (the archive's path holds
    # $<CONFIG> there).
    get_filename_component(_dir "${archive}" DIRECTORY)
    set(_objects_file ${_dir}/pelkomduserapi.objects)
    set(_content "")
    foreach(_lib IN LISTS _pa_LIBRARIES)
      string(APPEND _content "$<JOIN:$<TARGET_OBJECTS:${_lib}>,\n>\n")
    endforeach()
    file(GENERATE OUTPUT ${_objects_file} CONTENT "${_content}")
    string(JOIN "|" _dirs ${_pa_HEADER_DIRS})
    add_custom_command(
      OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -DPELKO_ARCHIVE=${archive} -DPELKO_OBJECTS_FILE=${_objects_file}
              -DPELKO_HEADER_DIRS=${_dirs} -DPELKO_LD=${PELKO_PARTIAL_LINKER} -DPELKO_OBJCOPY=${CMAKE_OBJCOPY}
              -DPELKO_AR=${CMAKE_AR} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${_pa_LIBRARIES} ${_objects_file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Making libpelkomduserapi.a: one object, only the public classes global"
      VERBATIM)
  endfunction()
  return()
endif()

function(pelko_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    list(JOIN ARGN " " _cmd)
    message(FATAL_ERROR "${_cmd}: ${_rc}\n${_err}")
  endif()
endfunction()

get_filename_component(_dir ${PELKO_ARCHIVE} DIRECTORY)
set(_joined ${_dir}/pelkomduserapi_all.o)
set(_object ${_dir}/pelkomduserapi.o)
set(_keep ${_dir}/pelkomduserapi.keep)

# The classes of the public headers.
string(REPLACE "|" ";" _header_dirs "${PELKO_HEADER_DIRS}")
set(_patterns "")
set(_classes "")
foreach(_hdir IN LISTS _header_dirs)
  file(GLOB _headers ${_hdir}/*.h)
  foreach(_header IN LISTS _headers)
    file(STRINGS ${_header} _lines REGEX "^class [A-Za-z_][A-Za-z0-9_]*[ \t]*([:{].*)?$")
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^class ([A-Za-z_][A-Za-z0-9_]*).*" "\\1" _class "${_line}")
      string(LENGTH ${_class} _len)
      list(APPEND _classes ${_class})
      string(APPEND _patterns "_ZN${_len}${_class}*\n_ZNK${_len}${_class}*\n_ZT[VIS]${_len}${_class}\n")
    endforeach()
  endforeach()
endforeach()
if(NOT _classes)
  message(FATAL_ERROR "no public class found under ${PELKO_HEADER_DIRS}")
endif()
file(WRITE ${_keep} "${_patterns}")

file(STRINGS ${PELKO_OBJECTS_FILE} _objects)
file(REMOVE ${_joined} ${_object} ${PELKO_ARCHIVE})
pelko_run(${PELKO_LD} -r --force-group-allocation -o ${_joined} ${_objects})
pelko_run(${PELKO_OBJCOPY} --wildcard --keep-global-symbols=${_keep} ${_joined} ${_object})
pelko_run(${PELKO_AR} rcs ${PELKO_ARCHIVE} ${_object})
file(REMOVE ${_joined})
