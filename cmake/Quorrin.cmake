# quorrin_library(NAME DIR [DEPS ...]): one static library from every .cpp below DIR.
function(quorrin_library name dir)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT srcs)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "namespace quorrin { void ${name}_anchor() {} }\n")
    set(srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${dir}")
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
endfunction()

# quorrin_unity_tests(TARGET): a test executable compiled in batches of 8 sources (see
# QUORRIN_UNITY_TESTS). Its test files then share one translation unit per batch: their
# helpers of file scope (anonymous namespaces included) must not share a name.
function(quorrin_unity_tests target)
  if(QUORRIN_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# quorrin_tests(NAME DIR [DEPS ...]): one GoogleTest executable from every .cpp below DIR.
function(quorrin_tests name dir)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  quorrin_unity_tests(${name})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Test sources may declare Qt objects of their own.
  get_target_property(_qt_dep ${name} LINK_LIBRARIES)
  if(_qt_dep MATCHES "quorrin_app_")
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_compile_definitions(${name} PRIVATE
    QUORRIN_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    QUORRIN_BUILD_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Every library sees the tree root, so includes read "platform/core/PlistValue.hpp",
# "Shared/Core/ActivityEventRecord.hpp" and so on.
function(quorrin_library_at name dir)
  quorrin_library(${name} ${dir} ${ARGN})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
endfunction()

# Fails the configuration when `target` links, directly or through another library, a
# library of the root program's own (quorrin_extension*): the app and the daemon carry none
# of its code.
function(quorrin_check_links_no_root_program target)
  set(_seen "")
  set(_todo ${target})
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      list(APPEND _todo ${_alias})
      continue()
    endif()
    if(_t MATCHES "^quorrin_extension")
      message(FATAL_ERROR "${target} links ${_t}, code of the root program's own")
    endif()
    get_target_property(_type ${_t} TYPE)
    set(_links "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_direct ${_t} LINK_LIBRARIES)
      if(_direct)
        list(APPEND _links ${_direct})
      endif()
    endif()
    get_target_property(_interface ${_t} INTERFACE_LINK_LIBRARIES)
    if(_interface)
      list(APPEND _links ${_interface})
    endif()
    foreach(_l IN LISTS _links)
      # "$<LINK_ONLY:name>" names a target too; other expressions and flags are no targets.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _l "${_l}")
      if(NOT _l MATCHES "^[$-]")
        list(APPEND _todo ${_l})
      endif()
    endforeach()
  endwhile()
endfunction()
