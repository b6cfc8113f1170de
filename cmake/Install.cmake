# What `cmake --install` puts under the prefix:
#   lib/libpelkomduserapi.a       the client in one archive (cmake/PublicArchive.cmake:
#                                 one object in which only the public classes are global)
#   include/                      the public headers, the generated ones included
#   <site-packages>/              the Python module: _pelkomduserapi and pelkomduserapi.py
#   lib/cmake/pelkomduserapi/     a package file and its version file for
#                                 find_package(pelkomduserapi)
#   lib/pkgconfig/                pelkomduserapi.pc for pkg-config
# The site-packages folder is the interpreter's platform library path for a
# prefix (a virtual environment's layout, lib/pythonX.Y/site-packages);
# PELKO_PYTHON_INSTALL_DIR overrides it, relative to the prefix or absolute.
#
# In the build, the target pelkomduserapi::pelkomduserapi is the same archive
# with the same public include folders, for a project that takes the tree in
# as a subproject. Everything made here lies in the tree's own binary folder;
# the archive, with a multi-config generator, in a folder of each
# configuration's (<binary dir>/Debug/libpelkomduserapi.a), and `cmake
# --install --config <config>` installs that configuration's.
#
# The install rules are there when PELKO_INSTALL is on: by default when the
# tree is the top-level project. A project that takes the tree in installs
# none of it unless it asks (-DPELKO_INSTALL=ON).

include(GNUInstallDirs)

include(${CMAKE_CURRENT_LIST_DIR}/PublicArchive.cmake)

# The client's libraries, in dependency order: a library comes before those it
# uses.
set(PELKO_INSTALL_LIBRARIES
  pelko_userapi pelko_ptopudpchannelprotocol pelko_channelprotocol pelko_tcpnetwork pelko_network pelko_ftd
  pelko_logger pelko_event pelko_datastruct)
# The public headers: the hand-written ones and those generated from the tables.
set(PELKO_PUBLIC_HEADER_DIRS ${PROJECT_SOURCE_DIR}/include)
foreach(_dir source/ftd source/userapi)
  if(IS_DIRECTORY ${PROJECT_BINARY_DIR}/${_dir})
    list(APPEND PELKO_PUBLIC_HEADER_DIRS ${PROJECT_BINARY_DIR}/${_dir}/include)
  endif()
endforeach()

set(_combined ${PROJECT_BINARY_DIR}${PELKO_CONFIG_DIR}/libpelkomduserapi.a)
pelko_public_archive(${_combined}
  LIBRARIES ${PELKO_INSTALL_LIBRARIES} HEADER_DIRS ${PELKO_PUBLIC_HEADER_DIRS})
add_custom_target(pelkomduserapi_archive ALL DEPENDS ${_combined})

# The archive in the build, as the package file below gives it from the
# installed tree. (The generated include folders are made now: an imported
# target's folders must exist.)
file(MAKE_DIRECTORY ${PELKO_PUBLIC_HEADER_DIRS})
add_library(pelkomduserapi::pelkomduserapi STATIC IMPORTED GLOBAL)
set_target_properties(pelkomduserapi::pelkomduserapi PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${PELKO_PUBLIC_HEADER_DIRS}"
  INTERFACE_COMPILE_FEATURES cxx_std_11)
if(PELKO_MULTI_CONFIG)
  # An imported location takes no $<CONFIG>: one per configuration.
  foreach(_config IN LISTS CMAKE_CONFIGURATION_TYPES)
    string(TOUPPER ${_config} _upper)
    set_property(TARGET pelkomduserapi::pelkomduserapi APPEND PROPERTY IMPORTED_CONFIGURATIONS ${_upper})
    set_target_properties(pelkomduserapi::pelkomduserapi PROPERTIES
      IMPORTED_LOCATION_${_upper} ${PROJECT_BINARY_DIR}/${_config}/libpelkomduserapi.a)
  endforeach()
else()
  set_target_properties(pelkomduserapi::pelkomduserapi PROPERTIES IMPORTED_LOCATION ${_combined})
endif()
target_link_libraries(pelkomduserapi::pelkomduserapi INTERFACE OpenSSL::Crypto Threads::Threads)
add_dependencies(pelkomduserapi::pelkomduserapi pelkomduserapi_archive)

if(NOT PELKO_INSTALL)
  return()
endif()

install(FILES ${_combined} DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(_dir IN LISTS PELKO_PUBLIC_HEADER_DIRS)
  install(DIRECTORY ${_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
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

# find_package(pelkomduserapi): the target pelkomduserapi::pelkomduserapi. Its
# compile feature is the standard the public headers need (they compile as
# C++11 and later), not the one the library is built with; its version is the
# one GetApiVersion reports, and any request of that version or an older one
# is met.
set(_pkgdir ${CMAKE_INSTALL_LIBDIR}/cmake/pelkomduserapi)
# The prefix from the package file's own folder, however deep the library
# folder is (lib, lib64, lib/<multiarch>).
file(RELATIVE_PATH _pkg_to_prefix /prefix/${_pkgdir} /prefix)
file(WRITE ${PROJECT_BINARY_DIR}/pelkomduserapiConfig.cmake
"# The market-data client library: link pelkomduserapi::pelkomduserapi.
get_filename_component(_pelko_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${_pkg_to_prefix}\" ABSOLUTE)
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(OpenSSL COMPONENTS Crypto)
if(NOT TARGET pelkomduserapi::pelkomduserapi)
  add_library(pelkomduserapi::pelkomduserapi STATIC IMPORTED)
  set_target_properties(pelkomduserapi::pelkomduserapi PROPERTIES
    IMPORTED_LOCATION \"\${_pelko_prefix}/${CMAKE_INSTALL_LIBDIR}/libpelkomduserapi.a\"
    INTERFACE_INCLUDE_DIRECTORIES \"\${_pelko_prefix}/${CMAKE_INSTALL_INCLUDEDIR}\"
    INTERFACE_COMPILE_FEATURES cxx_std_11
    INTERFACE_LINK_LIBRARIES \"OpenSSL::Crypto;Threads::Threads\")
endif()
unset(_pelko_prefix)
")
install(FILES ${PROJECT_BINARY_DIR}/pelkomduserapiConfig.cmake DESTINATION ${_pkgdir})
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelkomduserapiConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY AnyNewerVersion)
install(FILES ${PROJECT_BINARY_DIR}/pelkomduserapiConfigVersion.cmake DESTINATION ${_pkgdir})

# pkg-config:
#   g++ prog.cpp $(pkg-config --cflags --libs pelkomduserapi)
# The library is only ever a static archive, so what it links with is in the
# plain flags, --static or not: libcrypto is required (not Requires.private),
# and comes in through its own pkg-config file. The paths are taken from the
# file's own place, as the prefix is chosen at install time.
set(_pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH _pc_to_prefix /prefix/${_pcdir} /prefix)
file(WRITE ${PROJECT_BINARY_DIR}/pelkomduserapi.pc
"prefix=\${pcfiledir}/${_pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: pelkomduserapi
Description: Market-data client library
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Requires: libcrypto
Libs: -L\${libdir} -lpelkomduserapi -pthread
")
install(FILES ${PROJECT_BINARY_DIR}/pelkomduserapi.pc DESTINATION ${_pcdir})
