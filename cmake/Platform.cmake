# Everything that differs between the target platform and the build host is
# kept here (and in source/datastruct/Platform.h for the code).

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# A multi-config generator (Ninja Multi-Config, Xcode, Visual Studio) builds
# every configuration in one tree, each into a folder of its own named after
# it, as it does programs and libraries; PELKO_CONFIG_DIR is that folder's
# part of a path ("/$<CONFIG>", or nothing in a single-config build).
get_property(PELKO_MULTI_CONFIG GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(PELKO_MULTI_CONFIG)
  set(PELKO_CONFIG_DIR "/$<CONFIG>")
else()
  set(PELKO_CONFIG_DIR "")
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE Debug)
  endif()
endif()

# The build uses the distribution's interpreter, never one found first on PATH.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter for generators")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

add_compile_options(-Wall -Wextra)
# g++ gives the static data of inline functions and templates a binding of its
# own (STB_GNU_UNIQUE) that a later step cannot make local; as plain weak
# symbols they stay inside the installed library's object
# (cmake/PublicArchive.cmake). clang never uses that binding.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()
add_compile_definitions(OPENSSL_API_COMPAT=0x10100000L)

# PELKO_SANITIZE: "" (none), "address" (ASan + UBSan), "thread" (TSan) or
# "fuzzer" (ASan + UBSan with libFuzzer's coverage, for the fuzz targets; clang).
set(PELKO_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or fuzzer")
if(PELKO_SANITIZE STREQUAL "fuzzer")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PELKO_SANITIZE=fuzzer needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PELKO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PELKO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PELKO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PELKO_SANITIZE must be empty, address, thread or fuzzer")
endif()


# The project's targets are named pelko_<name> (pelko_logger for the library
# of source/logger), so that none of them meets a target of a project that
# takes the tree in as a subproject; a program keeps its plain name as its
# file name (pelko_md_soak makes md_soak).

# Helper: the static library of one source folder, made of every .cpp file in
# it (generated sources are added by the folder itself). A library with no
# source of either kind gets an empty one, written only when it is not there
# yet (file(CONFIGURE) leaves a file of the same text untouched), so that
# configuring again compiles and links nothing.
function(pelko_library name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_generated ${ARGN})
  list(FILTER _generated INCLUDE REGEX "\\.cpp$")
  if(NOT _srcs AND NOT _generated)
    set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(CONFIGURE OUTPUT ${_empty} CONTENT "// this folder has no sources yet\n")
    set(_srcs ${_empty})
  endif()
  add_library(${name} STATIC ${_srcs} ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PELKO_PUBLIC_INCLUDE})
  target_link_libraries(${name} PUBLIC Threads::Threads)
endfunction()

# Helper: a program pelko_<name>, written to the file <name>.
function(pelko_executable target)
  add_executable(${target} ${ARGN})
  string(REGEX REPLACE "^pelko_" "" _file ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${_file})
endfunction()

# Helper: a shared object that exports only the given symbols, by a version
# script; the static libraries linked into it export nothing either. (Hidden
# visibility alone leaves the standard library's templates that the object
# instantiates exported.)
function(pelko_export_only target)
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  list(JOIN ARGN "; " _symbols)
  file(CONFIGURE OUTPUT ${_script} CONTENT "{\n  global: ${_symbols};\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${_script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_script})
endfunction()
