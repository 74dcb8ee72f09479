target_link_libraries(${_n} PRIVATE qm_coreaudio qm_cf zelkor_plugins)
