# The kernel as a package, for applications built outside the project:
#   find_package(ravex CONFIG REQUIRED)
#   target_link_libraries(myapp PRIVATE ravex::kernel)
# ravex::kernel carries the include folders, C++20, the threads library, the kernel's entry
# point (main) and the link group in which the kernel and the application's hooks find each
# other. Each flavour of the kernel is a component of its own (ravex::<component>), installed
# with its own targets file; ravex_kernel_component() adds one.
include(CMakePackageConfigHelpers)
find_package(Threads REQUIRED)

set(RAVEX_PACKAGE_VERSION 1.0)
set(RAVEX_CMAKE_DIR lib/cmake/ravex)

# Compiler settings an application must share with the kernel it links: the standard, the
# threads library, no fused multiply-adds (the same values on every machine) and, in a sanitizer
# build, the sanitizers' runtime.
function(ravex_kernel_interface library)
  target_compile_features(${library} PUBLIC cxx_std_20)
  target_compile_options(${library} PUBLIC -ffp-contract=off)
  target_link_libraries(${library} PUBLIC Threads::Threads)
  if(RAVEX_SANITIZE)
    target_link_options(${library} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# main() alone, shared by every flavour: it calls run_main.
add_library(ravex_entry STATIC ${PROJECT_SOURCE_DIR}/kernel/entry.cpp)
target_include_directories(ravex_entry PRIVATE ${PROJECT_SOURCE_DIR}/kernel)
set_target_properties(ravex_entry PROPERTIES OUTPUT_NAME ravex_main EXPORT_NAME entry)
install(TARGETS ravex_entry EXPORT ravex-common ARCHIVE DESTINATION lib)
install(EXPORT ravex-common NAMESPACE ravex:: FILE ravex-common-targets.cmake
        DESTINATION ${RAVEX_CMAKE_DIR})

# ravex::<component>: the kernel library given, with main and the link group. In the project the
# same name is an alias, so a shipped application's CMakeLists.txt reads as one outside it.
function(ravex_kernel_component component library)
  ravex_kernel_interface(${library})
  set_target_properties(${library} PROPERTIES EXPORT_NAME ${component}_library)
  add_library(${library}_program INTERFACE)
  target_link_libraries(${library}_program INTERFACE
    "$<BUILD_INTERFACE:$<LINK_GROUP:RESCAN,ravex_entry,${library}>>"
    "$<INSTALL_INTERFACE:$<LINK_GROUP:RESCAN,ravex::entry,ravex::${component}_library>>")
  set_target_properties(${library}_program PROPERTIES EXPORT_NAME ${component})
  add_library(ravex::${component} ALIAS ${library}_program)
  install(TARGETS ${library} ${library}_program EXPORT ravex-${component}
          ARCHIVE DESTINATION lib)
  install(EXPORT ravex-${component} NAMESPACE ravex:: FILE ravex-${component}-targets.cmake
          DESTINATION ${RAVEX_CMAKE_DIR})
endfunction()

ravex_kernel_component(kernel ravex_kernel)

install(FILES ${PROJECT_SOURCE_DIR}/kernel/kernel.h ${PROJECT_SOURCE_DIR}/kernel/app.h
              ${PROJECT_SOURCE_DIR}/kernel/platform_lock.h
        DESTINATION include/ravex)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ravexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ravexConfig.cmake INSTALL_DESTINATION ${RAVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ravexConfigVersion.cmake
  VERSION ${RAVEX_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ravexConfig.cmake ${PROJECT_BINARY_DIR}/ravexConfigVersion.cmake
        DESTINATION ${RAVEX_CMAKE_DIR})

# pkg-config, for builds with make alone: paths relative to the .pc file, so the prefix given
# at install time holds.
set(RAVEX_PC_SANITIZE "")
if(RAVEX_SANITIZE)
  set(RAVEX_PC_SANITIZE " -fsanitize=address,undefined")
endif()
# One file per flavour: ravex (integer values) and ravex-real (doubles).
function(ravex_pkg_config name kernel_library defines)
  set(RAVEX_PC_NAME ${name})
  set(RAVEX_PC_KERNEL ${kernel_library})
  set(RAVEX_PC_DEFINES "${defines}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ravex.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION lib/pkgconfig)
endfunction()
ravex_pkg_config(ravex ravex_kernel "")
ravex_pkg_config(ravex-real ravex_kernel_real " -DRAVEX_REAL_VALUES")
