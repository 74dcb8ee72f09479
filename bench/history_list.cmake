target_link_libraries(${_n} PRIVATE qm_screens qm_store)
