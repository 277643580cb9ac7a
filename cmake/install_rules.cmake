# What `cmake --install` puts under a prefix: the library with its public headers and a
# package config, so a program can find_package(tavrin_usb) and link tavrin_usb::tavrin_usb,
# and the simulated controller. Wheels built by scikit-build-core install the module and the
# simulator only (python/CMakeLists.txt, sim/CMakeLists.txt).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(tavrin_usb::tavrin_usb ALIAS tavrin_usb_core)
set_target_properties(tavrin_usb_core PROPERTIES EXPORT_NAME tavrin_usb)

if(NOT SKBUILD)
  set(TAVRIN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrin_usb)
  if(unordered_dense_FOUND)
    set(TAVRIN_PACKAGE_NEEDS_UNORDERED_DENSE TRUE)
  else()
    set(TAVRIN_PACKAGE_NEEDS_UNORDERED_DENSE FALSE)
  endif()

  # The protocol library goes along because the static library links it.
  install(TARGETS tavrin_usb_core tavrin_usb_protocol EXPORT tavrin_usbTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT tavrin_usbTargets NAMESPACE tavrin_usb:: DESTINATION ${TAVRIN_PACKAGE_DIR})
  configure_package_config_file(cmake/tavrin_usbConfig.cmake.in
    ${PROJECT_BINARY_DIR}/tavrin_usbConfig.cmake INSTALL_DESTINATION ${TAVRIN_PACKAGE_DIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavrin_usbConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/tavrin_usbConfig.cmake
                ${PROJECT_BINARY_DIR}/tavrin_usbConfigVersion.cmake
          DESTINATION ${TAVRIN_PACKAGE_DIR})
  if(TARGET tavrin-sim)
    install(TARGETS tavrin-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endif()
