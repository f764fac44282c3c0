# Installation of libkvwicutil.so as a Debian library: the library with its SONAME
# links, kvi.h and the engine headers its C++ side includes, a CMake package
# (kvwicutil::kvwicutil) and a pkg-config file. Users write #include <kvi.h>.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kvwicutil)
set(KV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvwicutil)

target_include_directories(kvwicutil INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/api>
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${KV_INSTALL_INCLUDEDIR}>)
target_compile_features(kvwicutil INTERFACE cxx_std_20)

install(TARGETS kvwicutil EXPORT kvwicutilTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/api/kvi.h DESTINATION ${KV_INSTALL_INCLUDEDIR})

# The engine headers kvi.h includes under C++, found by the compiler itself so that
# the list follows the headers; they keep their paths below the include folder.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -MM -I${CMAKE_SOURCE_DIR} -x c++ ${CMAKE_SOURCE_DIR}/api/kvi.h
  OUTPUT_VARIABLE kv_kvi_deps RESULT_VARIABLE kv_kvi_deps_result ERROR_VARIABLE kv_kvi_deps_error)
if(NOT kv_kvi_deps_result EQUAL 0)
  message(FATAL_ERROR "could not list the headers of api/kvi.h: ${kv_kvi_deps_error}")
endif()
string(REPLACE "\\\n" " " kv_kvi_deps "${kv_kvi_deps}")
string(REGEX REPLACE "^[^:]*:" "" kv_kvi_deps "${kv_kvi_deps}")
separate_arguments(kv_kvi_deps UNIX_COMMAND "${kv_kvi_deps}")
set(KV_KVI_HEADERS)
foreach(header ${kv_kvi_deps})
  get_filename_component(header ${header} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${header})
  if(relative STREQUAL "api/kvi.h" OR relative MATCHES "^\\.\\.")
    continue()
  endif()
  list(APPEND KV_KVI_HEADERS ${relative})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${header} DESTINATION ${KV_INSTALL_INCLUDEDIR}/${folder})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/api/kvi.h)
foreach(relative ${KV_KVI_HEADERS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${relative})
endforeach()

install(EXPORT kvwicutilTargets NAMESPACE kvwicutil:: DESTINATION ${KV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/kvwicutilConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kvwicutilConfig.cmake INSTALL_DESTINATION ${KV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kvwicutilConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kvwicutilConfig.cmake ${CMAKE_BINARY_DIR}/kvwicutilConfigVersion.cmake
  DESTINATION ${KV_INSTALL_CMAKEDIR})

# Relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH KV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KV_PC_TO_PREFIX "${KV_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kvwicutil.pc.in ${CMAKE_BINARY_DIR}/kvwicutil.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kvwicutil.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
