# Shared build settings for every Vantora target.
add_library(vantora_warnings INTERFACE)
target_compile_options(vantora_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)

# vantora_library(<name> <folder> [DEPENDS libs...])
# One static library per src/ folder, made from every .cpp directly in it. A folder's sources
# are picked up by glob so that new files need no edit here.
function(vantora_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  set(_name vantora_${name})
  if(_srcs)
    add_library(${_name} STATIC ${_srcs})
    target_include_directories(${_name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${_name} PUBLIC ${ARG_DEPENDS} PRIVATE vantora_warnings)
  else()
    add_library(${_name} INTERFACE)
    target_include_directories(${_name} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${_name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# vantora_test_folder(<folder> LIBS libs... [DISPLAY] [TIMEOUT seconds])
# One GoogleTest executable per tests/ folder (tests/<folder> mirrors src/<folder>; a nested
# folder such as platform/ui makes test_platform_ui); every test case becomes a CTest test
# labelled with the folder. DISPLAY marks tests that need a display (they run under Xvfb through
# scripts/test) and link the GUI test kit (vantora_testsupport_gui) through LIBS. Tests that send
# real X input start an X server of their own, so parallel tests never share it.
function(vantora_test_folder folder)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  string(REPLACE "/" "_" _name "test_${folder}")
  add_executable(${_name} ${_srcs})
  target_link_libraries(${_name} PRIVATE ${ARG_LIBS} vantora_testmain vantora_testsupport GTest::gtest GTest::gmock vantora_warnings)
  # A wait whose result nobody checks is a test that cannot fail: runMainLoopUntil is [[nodiscard]].
  target_compile_options(${_name} PRIVATE -Werror=unused-result)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${_name}
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${folder}")
endfunction()
