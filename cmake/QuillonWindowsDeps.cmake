# Dependencies of the Windows cross build. The header-only libraries are the
# Debian ones, reached through a folder that holds only them: putting
# /usr/include itself on a cross compiler's path would mix glibc headers into
# the build. zlib is mingw-w64's own; GoogleTest is built from Debian's
# sources with the cross compiler.
set(QUILLON_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
file(MAKE_DIRECTORY ${QUILLON_WINDOWS_HEADERS})
foreach(entry nlohmann fmt asio asio.hpp)
  if(NOT EXISTS ${QUILLON_WINDOWS_HEADERS}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${QUILLON_WINDOWS_HEADERS}/${entry} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${QUILLON_WINDOWS_HEADERS})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

find_package(ZLIB REQUIRED)

# Asio on Windows: Winsock 2 and the extensions library.
add_library(quillon_winsock INTERFACE)
target_link_libraries(quillon_winsock INTERFACE ws2_32 mswsock)

if(QUILLON_BUILD_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest and so on.
endif()
