add_executable(startup_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/startup/BareWindow.cpp)
target_link_libraries(startup_bare_window PRIVATE Qt6::Widgets)
find_library(QM_XCB_LIBRARY xcb REQUIRED)
target_link_libraries(${_n} PRIVATE ${QM_XCB_LIBRARY} Qt6::Core)
if(TARGET Quillmate)
  add_dependencies(${_n} Quillmate startup_bare_window)
  target_compile_definitions(${_n} PRIVATE QM_QUILLMATE="$<TARGET_FILE:Quillmate>"
                                           QM_BARE_WINDOW="$<TARGET_FILE:startup_bare_window>")
endif()
target_sources(${_n} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes/ui/XWindowReader.cpp
  ${CMAKE_SOURCE_DIR}/tests/fakes/ui/ChildProcess.cpp)
target_include_directories(${_n} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
