# One static library per area, made of every .cpp in the area's folder and its
# sub-folders, so adding a file needs no build edit.
function(kestil_area name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${A_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# A GoogleTest executable per test folder. Tests matching a LOCKED pattern (GoogleTest filter
# syntax) take the resource LOCK while they run: they share something machine-wide (the mount
# table), so two of them must never run at once.
function(kestil_test_suite name)
  cmake_parse_arguments(T "" "LOCK" "DEPS;LOCKED" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KESTIL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_LOCKED)
    list(JOIN T_LOCKED ":" locked)
    gtest_discover_tests(${name} TEST_FILTER "-${locked}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} TEST_FILTER "${locked}" DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 RESOURCE_LOCK ${T_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
