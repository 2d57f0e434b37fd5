# Compiler flags shared by every target, and the helpers that declare libraries and tests.

add_library(korvane_flags INTERFACE)
target_compile_options(korvane_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wformat=2)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Narrowing and sign changes are spelled out with casts. (clang's -Wconversion family is wider; its
  # fuzz build is not built with warnings as errors.)
  target_compile_options(korvane_flags INTERFACE -Wconversion -Wsign-conversion)
endif()
target_include_directories(korvane_flags INTERFACE ${PROJECT_SOURCE_DIR})
if(KORVANE_WERROR)
  target_compile_options(korvane_flags INTERFACE -Werror)
endif()
if(KORVANE_SANITIZE)
  target_compile_options(korvane_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(korvane_flags INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # With ASan's instrumentation optimised, GCC 12 reports std::variant moves as maybe-uninitialized
    # and inlined std::string locals near libjpeg's and libpng's setjmp as clobbered; the plain build
    # keeps both warnings.
    target_compile_options(korvane_flags INTERFACE -Wno-maybe-uninitialized -Wno-clobbered)
  endif()
endif()
option(KORVANE_TSAN "Build with ThreadSanitizer (not together with KORVANE_SANITIZE)" OFF)
if(KORVANE_TSAN)
  if(KORVANE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: use separate build trees")
  endif()
  target_compile_options(korvane_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(korvane_flags INTERFACE -fsanitize=thread)
endif()
if(KORVANE_FUZZ)
  # Coverage for every library, not only the fuzzer's own file, so libFuzzer is guided by the
  # parsers it exercises.
  target_compile_options(korvane_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
find_package(Threads REQUIRED)
target_link_libraries(korvane_flags INTERFACE Threads::Threads)

# korvane_library(NAME SOURCES... [DEPS targets...])
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC korvane_flags ${ARG_DEPS})
endfunction()

# korvane_test(NAME SOURCES... DEPS targets... [LABELS labels...])
# Tests labelled "core" also run under the sanitizers.
function(korvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE korvane_flags korvane_testsupport ${ARG_DEPS} GTest::gtest_main
    GTest::gmock)
  set(properties ENVIRONMENT "KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if("core" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY KORVANE_CORE_TESTS ${name})
  endif()
endfunction()
