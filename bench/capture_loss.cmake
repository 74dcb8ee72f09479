find_package(PkgConfig REQUIRED)
target_sources(${_n} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fakes/audio/PrivatePulseAudio.cpp
  ${CMAKE_SOURCE_DIR}/tests/fakes/audio/ClickTrain.cpp ${CMAKE_SOURCE_DIR}/tests/fakes/audio/ClickPlayer.cpp
  ${CMAKE_SOURCE_DIR}/tests/fakes/audio/CpuLoad.cpp ${CMAKE_SOURCE_DIR}/tests/fakes/audio/MonitorRecorder.cpp)
target_include_directories(${_n} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(${_n} PRIVATE qm_engine qm_audioserver qm_audiotoolbox zelkor_plugins)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(${_n} PRIVATE PkgConfig::PULSE_SIMPLE)
