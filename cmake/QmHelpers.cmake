# Shared build helpers. Each folder owns its own CMakeLists.txt; parents only list folders,
# so that work on one module never touches another module's build file.

set(QM_WARNINGS -Wall -Wextra)

if(QM_SANITIZE)
  add_compile_options(-fsanitize=${QM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${QM_SANITIZE})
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
# Labels used by .ci/run: "nonui" (runs under ASan+UBSan too), "tsan" (runs under ThreadSanitizer).
function(qm_add_gtest name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
