# Installs the public headers, the shared libraries, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

install(FILES include/zulcamera/zulcamera.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zulcamera)
install(DIRECTORY platform/include/zulplatform DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
# The core library's PrintComError and its table of result codes, for hosts that name codes.
install(FILES zulcore/zulcore.h zulcore/result_codes.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zulcore)

set(ZUL_INSTALLED_LIBRARIES zulplatform)
foreach(lib zulcore zulcamera)
  if(TARGET ${lib})
    list(APPEND ZUL_INSTALLED_LIBRARIES ${lib})
  endif()
endforeach()
install(TARGETS ${ZUL_INSTALLED_LIBRARIES} EXPORT zulcameraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT zulcameraTargets NAMESPACE zulcamera:: FILE zulcameraTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zulcamera)

configure_package_config_file(cmake/zulcameraConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/zulcameraConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zulcamera)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zulcameraConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zulcameraConfig.cmake
              ${PROJECT_BINARY_DIR}/zulcameraConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zulcamera)

# The .pc file finds its prefix relative to itself, so `cmake --install --prefix P` works anywhere.
file(RELATIVE_PATH ZUL_PC_RELATIVE_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/zulcamera.pc.in ${PROJECT_BINARY_DIR}/zulcamera.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zulcamera.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
