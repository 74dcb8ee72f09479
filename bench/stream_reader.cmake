target_link_libraries(${_n} PRIVATE qm_engine)
