# Shared build helpers. Each folder owns its own CMakeLists.txt; parents only list folders,
# so that work on one module never touches another module's build file.

set(QM_WARNINGS -Wall -Wextra)

if(QM_SANITIZE)
  add_compile_options(-fsanitize=${QM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QM_SANITIZE})
endif()

# In the fuzz build every library carries libFuzzer's coverage, so that the fuzzers find their way
# into the code they link; only the fuzz targets link libFuzzer itself.
if(QM_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Adds every listed sub-folder that has a CMakeLists.txt of its own.
macro(qm_add_subdirs)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# qm_sources(<out-var> <dir>...): the .cpp/.h files of the given folders.
function(qm_sources out)
  set(_all)
  foreach(_d ${ARGN})
    file(GLOB _f CONFIGURE_DEPENDS ${_d}/*.cpp ${_d}/*.h ${_d}/*.c)
    list(APPEND _all ${_f})
  endforeach()
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# qm_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <libs...>)
# Labels used by .ci/run: "nonui" (runs under ASan+UBSan too), "tsan" (runs under ThreadSanitizer);
# "serial" runs the test with no other beside it.
function(qm_add_gtest name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  # The labels are set once the tests are discovered: given through PROPERTIES above, a list of
  # several labels would be split into separate arguments and only the first would stick.
  # "serial": the test loads the whole machine on purpose, so it runs alone; the tests beside it
  # would otherwise be measured on a machine busier than they were written for.
  set(_extra "")
  if("serial" IN_LIST T_LABELS)
    set(_extra " RUN_SERIAL TRUE")
  endif()
  set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${_labels_file}
    "foreach(_t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${T_LABELS}\"${_extra})\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  # The ThreadSanitizer stage builds only these (the target "tsan_tests").
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QM_TSAN_TESTS ${name})
  endif()
endfunction()

# qm_add_gtest_dir(<prefix> LIBS <libs...>)
# Every *Test.cpp in the current folder becomes its own test program <prefix>_<File>, linked with
# the listed libraries that exist. A file picks its ctest labels with a line
#   // ctest-labels: nonui tsan
# (default: nonui). Helper sources that are not tests (*.cpp without "Test") go into every program.
function(qm_add_gtest_dir prefix)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_support ${_all})
  if(_tests)
    list(REMOVE_ITEM _support ${_tests})
  endif()
  set(_libs)
  foreach(_l ${T_LIBS})
    if(TARGET ${_l})
      list(APPEND _libs ${_l})
    endif()
  endforeach()
  # Helper sources are compiled once for the folder, not once per test program.
  if(_support)
    set(_cpp_support ${_support})
    list(FILTER _cpp_support INCLUDE REGEX "\\.cpp$")
  endif()
  if(_cpp_support)
    add_library(${prefix}_support OBJECT ${_support})
    target_compile_options(${prefix}_support PRIVATE ${QM_WARNINGS})
    target_link_libraries(${prefix}_support PRIVATE ${_libs} GTest::gtest GTest::gmock)
    set(_support $<TARGET_OBJECTS:${prefix}_support>)
  endif()
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    file(STRINGS ${_t} _lab REGEX "^// ctest-labels:")
    if(_lab)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" _lab "${_lab}")
      string(REPLACE " " ";" _lab "${_lab}")
    else()
      set(_lab nonui)
    endif()
    qm_add_gtest(${prefix}_${_n} LABELS ${_lab} SOURCES ${_t} ${_support} LIBS ${_libs})
  endforeach()
endfunction()

# qm_add_module(<target> [SHARED] DIRS <dirs...> LIBS <public libs...> OPTIONAL_LIBS <libs linked when they exist>)
function(qm_add_module target)
  cmake_parse_arguments(M "SHARED" "" "DIRS;LIBS;OPTIONAL_LIBS" ${ARGN})
  if(NOT M_DIRS)
    set(M_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  qm_sources(_src ${M_DIRS})
  if(NOT _src)
    return()
  endif()
  list(FILTER _src INCLUDE REGEX "\\.(c|cpp|h)$")
  set(_cpp ${_src})
  list(FILTER _cpp INCLUDE REGEX "\\.(c|cpp)$")
  if(NOT _cpp)
    # Only headers so far: an interface library, so that dependents build already.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${M_LIBS})
    return()
  endif()
  if(M_SHARED)
    add_library(${target} SHARED ${_src})
  else()
    add_library(${target} STATIC ${_src})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${QM_WARNINGS})
  target_link_libraries(${target} PUBLIC ${M_LIBS})
  foreach(_l ${M_OPTIONAL_LIBS})
    if(TARGET ${_l})
      target_link_libraries(${target} PUBLIC ${_l})
    endif()
  endforeach()
endfunction()
