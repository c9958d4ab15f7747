# Shared build settings for the project's own targets.

# Warnings (and -Werror when asked) on a target of ours; -Woverloaded-virtual
# catches a member that hides a virtual function instead of overriding it.
function(tavo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
  # GCC 12 reports false -Wrestrict overlaps inside inlined std::string code at
  # -O3 (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TAVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavo_library(name SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
# A static library whose headers are included as "<folder>/<file>.h" from the
# repository root or from packages/.
function(tavo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/packages)
  if(ARG_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  endif()
  tavo_target_defaults(${name})
endfunction()

# tavo_link_check(library)
# Links every object of the static library, with only the libraries it
# links, into a program of the build (<library>_link_check), so a call into
# a library that it does not link (a layer above it) fails the build with an
# undefined reference. The program is never run.
function(tavo_link_check library)
  if(NOT TARGET tavo_link_check_main)
    add_library(tavo_link_check_main OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/LinkCheck.cpp)
  endif()
  add_executable(${library}_link_check $<TARGET_OBJECTS:tavo_link_check_main>)
  target_link_libraries(${library}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()

# tavo_links_to(target "library;..." result)
# Sets result to TRUE when target links one of the libraries (by any of the
# names given), directly or through the libraries it links (as configured so
# far).
function(tavo_links_to target library result)
  set(pending ${target})
  set(seen)
  set(found FALSE)
  while(pending AND NOT found)
    list(POP_FRONT pending current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    set(links)
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST library)
        set(found TRUE)
      elseif(TARGET ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# tavo_test(name LABEL label... SOURCES ... [LIBS ...] [TIMEOUT s] [ENVIRONMENT VAR=value]
#           [REFERENCE_HEAVY])
# One GoogleTest binary per library; every test carries the given labels
# (its own, and e.g. gui when it needs a display), and the timeout and one
# environment setting when given. REFERENCE_HEAVY marks a program whose own
# code runs a brute-force reference at size: it keeps the libraries'
# optimisation level instead of the test programs' lower one.
function(tavo_test name)
  cmake_parse_arguments(ARG "REFERENCE_HEAVY" "TIMEOUT;ENVIRONMENT;RESOURCE_LOCK" "LABEL;SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  tavo_target_defaults(${name})
  # The test programs' own code (fixtures, checks, references) may be built
  # at a lower optimisation level than the libraries under test.
  if(TAVO_TEST_OPTIMISATION AND NOT ARG_REFERENCE_HEAVY)
    target_compile_options(${name} PRIVATE ${TAVO_TEST_OPTIMISATION})
  endif()
  # Options for the test programs' own sources alone: the sanitizer build
  # leaves out the undefined-behaviour checks and AddressSanitizer's
  # instrumentation there (the libraries under test, the tools and the
  # programs the tests start keep both). Those checks cost a third and a
  # sixth of their compile time. The sanitizer runtimes are still linked, so
  # every allocation, the test's own too, goes through AddressSanitizer's
  # allocator and the leak check; a test that must know whether they run
  # asks the runtime (tests/support/Sanitizers.h), not the compiler.
  if(TAVO_TEST_OPTIONS)
    target_compile_options(${name} PRIVATE ${TAVO_TEST_OPTIONS})
  endif()
  # The shared precompiled header is position-independent code; -fPIC comes
  # after the -fPIE that Qt asks of its programs, so it wins in both. It is
  # built at the test programs' level, so a program at another level parses
  # the headers itself. Qt widget programs take the one with Qt's headers.
  if(TARGET tavo_test_pch AND (NOT ARG_REFERENCE_HEAVY OR NOT TAVO_TEST_OPTIMISATION))
    target_compile_options(${name} PRIVATE -fPIC)
    tavo_links_to(${name} "Qt6::Widgets;Qt::Widgets" widgets)
    tavo_links_to(${name} tavo_settings settings)
    if(widgets AND settings AND TARGET tavo_test_qt_pch)
      target_precompile_headers(${name} REUSE_FROM tavo_test_qt_pch)
    else()
      target_precompile_headers(${name} REUSE_FROM tavo_test_pch)
    endif()
  endif()
  # The discovery passes its properties on as one flat list, which would
  # split a list of labels or of environment settings: a script run after the
  # discovery gives every discovered test all of them. Mesa's software
  # rasteriser draws on the test's own thread (LP_NUM_THREADS=0): the suite
  # already runs a test per core, and its worker threads, still running at
  # exit, were seen to crash LeakSanitizer's exit scan. The sanitizer runtime
  # of GCC 12 takes a dynamic TLS block that happens to start 16 bytes into a
  # page for one carrying the header of glibc before 2.25 and reads an
  # address and a length from the two words before it, so its leak check at
  # exit crashed now and then after a passing display test: every test (and
  # every program it starts) runs with that interception off
  # (intercept_tls_get_addr=0), added to whatever ASAN_OPTIONS it has.
  set(properties)
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  # Tests that hold the same resource never run at the same time. Being run
  # one at a time, they start ahead of the short tests (a cost of 1 s; the
  # costs below override it), so that their queue is not left to run alone
  # at the end while the other cores have nothing to do.
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK} COST 1)
  endif()
  # The tests are listed right after the program links, so the build's
  # parallel jobs do it and not the first ctest run, one program after the
  # other (no program needs a display to list them).
  gtest_discover_tests(${name}
    DISCOVERY_MODE POST_BUILD
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
  # The tests never talk to a desktop session bus: without an address, the
  # bus library tries to start one through the display, and keeps an
  # allocation from that attempt to the end. Only the leak check's
  # suppression list then hides it, and matching a leak against that list
  # reads every module's debug information, a third of a second in each
  # process that shows a widget.
  set(environment ${ARG_ENVIRONMENT} LP_NUM_THREADS=0 DBUS_SESSION_BUS_ADDRESS=disabled:)
  list(REMOVE_DUPLICATES environment)
  set(properties_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  # The longest tests carry their cost, so that ctest starts them first.
  set(costs_file "${PROJECT_SOURCE_DIR}/tests/TestCosts.cmake")
  file(CONFIGURE OUTPUT "${properties_script}" CONTENT [[
foreach(test IN LISTS @name@_TESTS)
  set_tests_properties("${test}" PROPERTIES
    LABELS "@ARG_LABEL@" ENVIRONMENT "@environment@"
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=path_list_append:intercept_tls_get_addr=0")
endforeach()
include("@costs_file@" OPTIONAL)
foreach(entry IN LISTS tavo_test_costs)
  string(FIND "${entry}" "=" at REVERSE)
  string(SUBSTRING "${entry}" 0 ${at} test)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${entry}" ${at} -1 cost)
  list(FIND @name@_TESTS "${test}" found)
  if(found GREATER -1)
    set_tests_properties("${test}" PROPERTIES COST ${cost})
  endif()
endforeach()
]] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_script}")
endfunction()

# libFuzzer targets, outside CI: configure with clang and -DTAVO_FUZZ=ON (the
# fuzz preset). Every target of the tree is then built with the fuzzer's
# coverage instrumentation.
option(TAVO_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(TAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TAVO_FUZZ needs clang (the fuzz preset uses clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# tavo_fuzzer(name SOURCES ... [LIBS ...] [SEEDS dir] [RUNS n])
# A libFuzzer executable. With SEEDS, a CTest entry (label fuzz) runs it for
# RUNS inputs (default 20000) from that corpus, keeping what it finds in a
# scratch corpus beside the binary.
function(tavo_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS;RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tavo_target_defaults(${name})
  if(ARG_SEEDS)
    if(NOT ARG_RUNS)
      set(ARG_RUNS 20000)
    endif()
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name} COMMAND ${name} -runs=${ARG_RUNS} ${corpus} ${ARG_SEEDS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz)
  endif()
endfunction()

# tavo_fuzz_seeds(name SOURCE file [LIBS ...] TOPIC text)
# The program name-fuzz-seeds (built from SOURCE) writes the starting
# corpora of fuzz targets into CMAKE_CURRENT_BINARY_DIR/name-seeds at build
# time; the target name_fuzz_seeds stands for them. TOPIC names them in the
# build's message.
function(tavo_fuzz_seeds name)
  cmake_parse_arguments(ARG "" "SOURCE;TOPIC" "LIBS" ${ARGN})
  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/${name}-seeds)
  add_executable(${name}-fuzz-seeds ${ARG_SOURCE})
  target_link_libraries(${name}-fuzz-seeds PRIVATE ${ARG_LIBS})
  tavo_target_defaults(${name}-fuzz-seeds)
  add_custom_command(OUTPUT ${seeds}/written
    COMMAND ${name}-fuzz-seeds ${seeds}
    COMMAND ${CMAKE_COMMAND} -E touch ${seeds}/written
    DEPENDS ${name}-fuzz-seeds
    COMMENT "Writing the ${ARG_TOPIC} fuzz seeds")
  add_custom_target(${name}_fuzz_seeds ALL DEPENDS ${seeds}/written)
endfunction()

# tavo_tool(name SOURCES ... [LIBS ...])
# A developer program of tools/.
function(tavo_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  tavo_target_defaults(${name})
  # A tool's own source is a command line around the libraries, whose work
  # keeps its optimisation: it builds at the test programs' level.
  if(TAVO_TEST_OPTIMISATION)
    target_compile_options(${name} PRIVATE ${TAVO_TEST_OPTIMISATION})
  endif()
endfunction()

# tavo_tool_test(name TOOLS tool... <tavo_test arguments>)
# A test binary that also runs developer programs: each of TOOLS that is
# built is built before the test, and its path reaches the test as the macro
# TAVO_<TOOL> (the name in capitals, "-" as "_"), e.g. TAVO_RENDER_FIXTURE.
function(tavo_tool_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;ENVIRONMENT;RESOURCE_LOCK" "LABEL;TOOLS;SOURCES;LIBS" ${ARGN})
  set(forward LABEL ${ARG_LABEL} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  if(ARG_TIMEOUT)
    list(APPEND forward TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND forward RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND forward ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  tavo_test(${name} ${forward})
  foreach(tool IN LISTS ARG_TOOLS)
    if(TARGET ${tool})
      string(TOUPPER "TAVO_${tool}" macro)
      string(REPLACE "-" "_" macro "${macro}")
      add_dependencies(${name} ${tool})
      target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${tool}>")
    endif()
  endforeach()
endfunction()
