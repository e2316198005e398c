# Shared build settings for every target of the project.

add_library(ostrada_warnings INTERFACE)
target_compile_options(ostrada_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-unused-parameter
  $<$<BOOL:${OSTRADA_WERROR}>:-Werror>)

# A fuzz build instruments every library for coverage, so the fuzzers see into the code they
# drive, not only into their own harness.
if(OSTRADA_FUZZ)
  # Undefined behaviour ends the run like a crash, so the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(OSTRADA_SANITIZE)
  string(REPLACE "," ";" _san_list "${OSTRADA_SANITIZE}")
  set(_san_flags -fsanitize=${OSTRADA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_compile_options(${_san_flags})
  add_link_options(-fsanitize=${OSTRADA_SANITIZE})
endif()

# ostrada_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library target per folder; the folder's parent (src/) is the include root, so
# headers are included as "platform/trace.h", "scan/CScanner.h" and so on.
function(ostrada_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/partners/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ostrada_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# ostrada_test(name SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
# A GoogleTest executable whose cases CTest discovers one by one.
function(ostrada_test name)
  if(NOT OSTRADA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ostrada_test_support GTest::gtest GTest::gmock GTest::gtest_main ostrada_warnings)
  target_compile_definitions(${name} PRIVATE
    OSTRADA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTRADA_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Labels are set after discovery from the list it leaves (${name}_TESTS): passed through
  # gtest_discover_tests' PROPERTIES, a list of two labels is split on its way and the tests
  # would carry neither.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# ostrada_partner(name OUTPUT_NAME file-name-without-.so SOURCES ... [DEPS ...])
# A shared library that the agent loads by path from its own folder (no "lib" prefix).
function(ostrada_partner name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/partners/include)
  target_link_libraries(${name} PRIVATE ostrada_warnings ${ARG_DEPS})
endfunction()
