# House helpers for libraries, tests and benchmarks.

# Paths of built files that test programs receive at compile time. A Windows
# test program runs under Wine, which sees the Unix root as drive Z:.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(QUILLON_TEST_PATH_PREFIX "Z:")
else()
  set(QUILLON_TEST_PATH_PREFIX "")
endif()

# Warnings on our own code only. They are errors in the presets that CI and
# developers build (QUILLON_WERROR, on in every preset); a configure of one's
# own, with another compiler or optimisation level, reports them and builds:
# GCC 12 at -O3 reports a false -Wrestrict inside std::string, for one.
option(QUILLON_WERROR "Treat warnings on our own code as errors" OFF)
function(quillon_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUILLON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A deliverable without its debug information: with QUILLON_SPLIT_DEBUG (the
# release and Windows presets), the debug information moves to
# "<file>.debug" beside the file, which keeps a debug link to it, so that a
# crash can still be symbolised and what the user installs stays small.
option(QUILLON_SPLIT_DEBUG "Keep the deliverables' debug information in a separate file beside each" OFF)
function(quillon_split_debug target)
  if(NOT QUILLON_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "QUILLON_SPLIT_DEBUG needs objcopy (CMAKE_OBJCOPY)")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Splitting the debug information of ${target}"
    VERBATIM)
endfunction()

# `quillon_tests` builds every program that ctest runs (test programs and
# their helpers, with the files they load) and nothing else: no benchmarks.
function(quillon_test_program target)
  if(NOT TARGET quillon_tests)
    add_custom_target(quillon_tests)
  endif()
  add_dependencies(quillon_tests ${target})
endfunction()

# For targets that include Asio. Its headers carry fences from its
# asynchronous executor, which ThreadSanitizer cannot model and GCC warns
# about under -fsanitize=thread; we use only Asio's synchronous calls, which
# do not rely on them.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Wno-tsan QUILLON_HAS_WNO_TSAN)
function(quillon_uses_asio target)
  if(QUILLON_HAS_WNO_TSAN)
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()

# quillon_add_library(<name> [INTERFACE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with -fPIC whose public headers live in include/<name>/.
function(quillon_add_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    if(ARG_DEPS)
      target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  quillon_warnings(${name})
endfunction()

# The environment every test process starts with, natively or under Wine
# (which hands the Unix environment on to the Windows program it runs).
#
# The room address: every activation of the plug-in starts its room client,
# which would otherwise connect to the default address 127.0.0.1:7421, where
# the user's own ostrel_audio_service may be running, and register test
# instances in the user's room. Port 0 on loopback is an address nothing can
# listen on (binding port 0 takes some other free port), so every attempt is
# refused at once on any machine, whoever runs the tests; a fixed high port
# could be taken by anything, and a low one such as 1 by a program running as
# root. A test that runs a service of its own sets its address itself.
set(QUILLON_TEST_ROOM_ADDRESS "127.0.0.1:0")
set(QUILLON_TEST_ENVIRONMENT "OSTREL_AUDIO_SERVICE_BIND=${QUILLON_TEST_ROOM_ADDRESS}")
# The home folder: the plug-in writes its log and meter files under the
# user's per-user folders, and the browser behind the editor keeps settings
# and caches in the user's home. On POSIX every test has a home of the
# tests' own in the build folder instead, with the XDG folders inside it (a
# user's XDG variables would win over HOME). A test that needs folders of its
# own still sets them itself. The Windows tests run in a Wine prefix made for
# the run, whose profile is already the tests' own.
if(NOT WIN32)
  set(QUILLON_TEST_HOME "${PROJECT_BINARY_DIR}/test-home")
  file(MAKE_DIRECTORY "${QUILLON_TEST_HOME}")
  list(APPEND QUILLON_TEST_ENVIRONMENT
    "HOME=${QUILLON_TEST_HOME}"
    "XDG_DATA_HOME=${QUILLON_TEST_HOME}/.local/share"
    "XDG_CONFIG_HOME=${QUILLON_TEST_HOME}/.config"
    "XDG_CACHE_HOME=${QUILLON_TEST_HOME}/.cache")
endif()

# quillon_test_environment(<test>...)
# Gives tests made with add_test the environment above, beside what they set
# themselves (quillon_add_gtest does this for its tests).
function(quillon_test_environment)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${QUILLON_TEST_ENVIRONMENT}")
endfunction()

# quillon_add_gtest(<name> LABELS <library> SOURCES ... [DEPS ...] [TIMEOUT s])
# One GoogleTest program; ctest runs each test case in its own process, with
# the test environment above, and labels it with the library it tests, so
# `ctest -L <library>` runs one library.
# A program given the extra label `stress` holds concurrency stress tests: its
# test names get the prefix "stress." (ctest's discovery script cannot carry a
# list of labels), and the tsan preset runs exactly those.
function(quillon_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT QUILLON_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  quillon_test_program(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  quillon_warnings(${name})
  list(GET ARG_LABELS 0 label)
  set(prefix "")
  if("stress" IN_LIST ARG_LABELS)
    set(prefix "stress.")
    # `stress_tests` builds every stress program and nothing else, so that CI
    # can run them under the tsan preset without building the whole tree.
    if(NOT TARGET stress_tests)
      add_custom_target(stress_tests)
    endif()
    add_dependencies(stress_tests ${name})
  endif()
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine the listing that discovery reads must have plain line ends.
    # Discovery and every test case run through the emulator
    # (CMAKE_CROSSCOMPILING_EMULATOR), one process per case as on Linux.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/binary_stdio.cpp)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
  # The environment is a list, which discovery's PROPERTIES would flatten into
  # separate arguments; a script that ctest reads after the discovered tests
  # sets it on each of them instead.
  set(environment_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${environment_script}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${QUILLON_TEST_ENVIRONMENT}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_script}")
endfunction()

# quillon_add_bench(<name> SOURCES ... [DEPS ...])
function(quillon_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT QUILLON_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  quillon_warnings(${name})
endfunction()
