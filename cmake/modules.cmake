# module_library(NAME DEPS...): a static library from every .cpp in the calling folder.
function(module_library name)
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_compile_definitions(${name} PUBLIC ASSETS_DIR="${ASSETS_DIR}")
endfunction()

# test_code(TARGET): test or benchmark code, built with TEST_CODE_OPTIONS (the root CMakeLists.txt).
function(test_code target)
  target_compile_options(${target} PRIVATE ${TEST_CODE_OPTIONS})
endfunction()

# module_tests(FOLDER DEPS...): one gtest executable, <folder>_tests, of every *_test.cpp file in
# FOLDER. One per folder rather than per file: each executable carries the libraries and their
# debug info, so 19 instead of 87 keep a build to a few GB and link in a fraction of the time.
# ctest still runs every test in its own process. A target per file (e.g. game_levels_replay_test)
# builds the folder's executable, so the habit of building one test's target keeps working.
function(module_tests folder)
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp")
  if(NOT _tests)
    return()
  endif()
  string(REPLACE "/" "_" _prefix ${folder})
  set(_exe "${_prefix}_tests")
  add_executable(${_exe} ${_tests})
  target_link_libraries(${_exe} PRIVATE ${ARGN} test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${_exe} PRIVATE TEST_BINARY_DIR="${CMAKE_BINARY_DIR}" SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  test_code(${_exe})
  # NO_PRETTY_VALUES: ctest names end in the name generator's name, not the printed parameter.
  gtest_discover_tests(${_exe} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
  foreach(t ${_tests})
    get_filename_component(_n ${t} NAME_WE)
    add_custom_target(${_prefix}_${_n} DEPENDS ${_exe})
  endforeach()
endfunction()
include(GoogleTest)
