# What `cmake --install` puts under the prefix:
#   lib/libpelkomduserapi.a       every static library of the client in one archive
#   lib/libpelko_<folder>.a       the libraries one by one as well
#   include/                      the public headers, the generated ones included
#   <site-packages>/              the Python module: _pelkomduserapi and pelkomduserapi.py
#   lib/cmake/pelkomduserapi/     a package file for find_package(pelkomduserapi)
# The site-packages folder is the interpreter's platform library path for a
# prefix (a virtual environment's layout, lib/pythonX.Y/site-packages);
# PELKO_PYTHON_INSTALL_DIR overrides it, relative to the prefix or absolute.

include(GNUInstallDirs)

# In dependency order: a library comes before those it uses.
set(PELKO_INSTALL_LIBRARIES
  userapi ptopudpchannelprotocol channelprotocol tcpnetwork network ftd logger event datastruct)

foreach(_lib IN LISTS PELKO_INSTALL_LIBRARIES)
  set_target_properties(${_lib} PROPERTIES OUTPUT_NAME pelko_${_lib})
  install(TARGETS ${_lib} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()

# One archive of them all, so that a program links one library.
set(_combined ${CMAKE_BINARY_DIR}/libpelkomduserapi.a)
set(_mri ${CMAKE_BINARY_DIR}/libpelkomduserapi.mri)
set(_mri_text "CREATE ${_combined}\n")
set(_archives)
foreach(_lib IN LISTS PELKO_INSTALL_LIBRARIES)
  string(APPEND _mri_text "ADDLIB $<TARGET_FILE:${_lib}>\n")
  list(APPEND _archives $<TARGET_FILE:${_lib}>)
endforeach()
string(APPEND _mri_text "SAVE\nEND\n")
file(GENERATE OUTPUT ${_mri} CONTENT "${_mri_text}")
add_custom_command(
  OUTPUT ${_combined}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${_combined}
  COMMAND ${CMAKE_AR} -M < ${_mri}
  DEPENDS ${PELKO_INSTALL_LIBRARIES} ${_mri}
  COMMENT "Combining the client's libraries into libpelkomduserapi.a")
add_custom_target(pelkomduserapi_archive ALL DEPENDS ${_combined})
install(FILES ${_combined} DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Public headers: the hand-written ones and those generated from the tables.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
foreach(_dir source/ftd source/userapi binding)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/${_dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    OPTIONAL FILES_MATCHING PATTERN "*.h")
endforeach()

# The Python module.
if(TARGET _pelkomduserapi)
  if(NOT PELKO_PYTHON_INSTALL_DIR)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} -c
        "import sysconfig; s = 'venv' if 'venv' in sysconfig.get_scheme_names() else 'posix_prefix'; print(sysconfig.get_path('platlib', s, vars={'platbase': '', 'base': ''}).lstrip('/'))"
      OUTPUT_VARIABLE _sitearch OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR _sitearch STREQUAL "")
      message(FATAL_ERROR "cannot ask ${Python3_EXECUTABLE} for its site-packages path")
    endif()
    set(PELKO_PYTHON_INSTALL_DIR ${_sitearch} CACHE STRING
      "Where the Python module is installed, relative to the prefix (or absolute)")
  endif()
  install(TARGETS _pelkomduserapi LIBRARY DESTINATION ${PELKO_PYTHON_INSTALL_DIR})
  install(FILES $<TARGET_FILE_DIR:_pelkomduserapi>/pelkomduserapi.py
    DESTINATION ${PELKO_PYTHON_INSTALL_DIR})
endif()

# find_package(pelkomduserapi): the target pelkomduserapi::pelkomduserapi.
set(_pkgdir ${CMAKE_INSTALL_LIBDIR}/cmake/pelkomduserapi)
file(WRITE ${CMAKE_BINARY_DIR}/pelkomduserapiConfig.cmake
"# The market-data client library: link pelkomduserapi::pelkomduserapi.
get_filename_component(_pelko_prefix \"\${CMAKE_CURRENT_LIST_DIR}/../../..\" ABSOLUTE)
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(OpenSSL COMPONENTS Crypto)
if(NOT TARGET pelkomduserapi::pelkomduserapi)
  add_library(pelkomduserapi::pelkomduserapi STATIC IMPORTED)
  set_target_properties(pelkomduserapi::pelkomduserapi PROPERTIES
    IMPORTED_LOCATION \"\${_pelko_prefix}/${CMAKE_INSTALL_LIBDIR}/libpelkomduserapi.a\"
    INTERFACE_INCLUDE_DIRECTORIES \"\${_pelko_prefix}/${CMAKE_INSTALL_INCLUDEDIR}\"
    INTERFACE_COMPILE_FEATURES cxx_std_17
    INTERFACE_LINK_LIBRARIES \"OpenSSL::Crypto;Threads::Threads\")
endif()
unset(_pelko_prefix)
")
install(FILES ${CMAKE_BINARY_DIR}/pelkomduserapiConfig.cmake DESTINATION ${_pkgdir})
