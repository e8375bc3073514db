# What `cmake --install` puts in place:
#   include/korvan_img_filter.h                  the host header
#   lib/korvan_img_filter/<module>               the module variants, loaded by path at run time
#   bin/korvan-filter                            the command-line program (POSIX hosts)
#   bin/korvan-raw-decoder                       the camera library's raw decoder process
#   include/korvan_img_filter/host/              the host library's header (korvan_host.h)
#   lib/libkorvan_host.a                         the host library: loader, variants, runner
#   lib/pkgconfig/korvan_img_filter.pc           Cflags, and the module's path as variable "module"
#   lib/pkgconfig/korvan_img_filter_host.pc      the host library (C++), with the module's path
#   include/korvan_img_filter/camera/<part>/     the camera library's headers (POSIX hosts),
#                                                one folder per part: files, pictures,
#                                                frames, raw
#   lib/libkorvan_camera_<part>.a                the camera library's parts: safe files,
#                                                picture files, module frames, raw development
#   lib/pkgconfig/korvan_img_filter_camera.pc    the camera library, with its dependencies
#   lib/cmake/korvan_img_filter/                 find_package(korvan_img_filter): the imported
#                                                targets korvan_img_filter::header,
#                                                korvan_img_filter::module,
#                                                korvan_img_filter::host and
#                                                korvan_img_filter::camera
# Libraries for hosts join the export set korvan_img_filter_targets (with an
# EXPORT_NAME: korvan_img_filter::<name>) and put their headers under
# include/korvan_img_filter/<folder>/, so that "<folder>/<header>.h" resolves
# in the source tree and in the installed tree alike.
# The module is not a link library: hosts open it with dlopen/LoadLibrary,
# so it sits in a folder of its own rather than on the linker's path.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(PROJECT_VERSION)
  set(KORVAN_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(KORVAN_PACKAGE_VERSION 0.1.0)
endif()
set(KORVAN_PC_DL_LIBS "")
foreach(lib ${CMAKE_DL_LIBS})
  string(APPEND KORVAN_PC_DL_LIBS " -l${lib}")
endforeach()

set(KORVAN_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/korvan_img_filter)
set(KORVAN_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvan_img_filter)
# The module carries no "lib" prefix (see its target).
set(KORVAN_MODULE_INSTALLED_NAME ${KORVAN_BASE_MODULE}${CMAKE_SHARED_MODULE_SUFFIX})

install(FILES ${CMAKE_SOURCE_DIR}/include/korvan_img_filter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(variant ${KORVAN_VARIANTS})
  install(TARGETS korvan_img_filter_dll_${variant}
    LIBRARY DESTINATION ${KORVAN_INSTALL_MODULE_DIR}
    RUNTIME DESTINATION ${KORVAN_INSTALL_MODULE_DIR})
endforeach()
install(TARGETS korvan_host EXPORT korvan_img_filter_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/host/korvan_host.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvan_img_filter/host)
set(KORVAN_CAMERA_INSTALLED OFF)
if(TARGET korvan_camera)
  set(KORVAN_CAMERA_INSTALLED ON)
  install(TARGETS korvan_camera EXPORT korvan_img_filter_targets)
  foreach(part ${KORVAN_CAMERA_PARTS})
    install(TARGETS korvan_camera_${part} EXPORT korvan_img_filter_targets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    file(GLOB KORVAN_CAMERA_HEADERS ${CMAKE_SOURCE_DIR}/camera/${part}/*.h)
    install(FILES ${KORVAN_CAMERA_HEADERS}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvan_img_filter/camera/${part})
  endforeach()
endif()
install(EXPORT korvan_img_filter_targets NAMESPACE korvan_img_filter::
  FILE korvan_img_filterTargets.cmake DESTINATION ${KORVAN_INSTALL_CMAKE_DIR})

if(TARGET korvan-filter)
  install(TARGETS korvan-filter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The installed program finds the module through this path relative to
  # its own folder when the module is not beside it (as it is in the build).
  file(RELATIVE_PATH KORVAN_MODULE_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${KORVAN_INSTALL_MODULE_DIR})
  target_compile_definitions(korvan_filter_core PRIVATE
    KORVAN_MODULE_INSTALLED_DIR="${KORVAN_MODULE_FROM_BIN}")
endif()

# pkg-config: prefix-relative paths, so the tree may be moved as a whole.
file(RELATIVE_PATH KORVAN_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORVAN_PC_PREFIX "${KORVAN_PC_PREFIX}")
file(RELATIVE_PATH KORVAN_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}
  ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH KORVAN_PC_MODULEDIR ${CMAKE_INSTALL_PREFIX}
  ${CMAKE_INSTALL_PREFIX}/${KORVAN_INSTALL_MODULE_DIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/korvan_img_filter.pc.in
  ${CMAKE_BINARY_DIR}/korvan_img_filter.pc @ONLY)
file(RELATIVE_PATH KORVAN_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
configure_file(${CMAKE_SOURCE_DIR}/cmake/korvan_img_filter_host.pc.in
  ${CMAKE_BINARY_DIR}/korvan_img_filter_host.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/korvan_img_filter.pc ${CMAKE_BINARY_DIR}/korvan_img_filter_host.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(KORVAN_CAMERA_INSTALLED)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/korvan_img_filter_camera.pc.in
    ${CMAKE_BINARY_DIR}/korvan_img_filter_camera.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/korvan_img_filter_camera.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/korvan_img_filterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/korvan_img_filterConfig.cmake
  INSTALL_DESTINATION ${KORVAN_INSTALL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR KORVAN_INSTALL_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/korvan_img_filterConfigVersion.cmake
  VERSION ${KORVAN_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/korvan_img_filterConfig.cmake
  ${CMAKE_BINARY_DIR}/korvan_img_filterConfigVersion.cmake
  DESTINATION ${KORVAN_INSTALL_CMAKE_DIR})
