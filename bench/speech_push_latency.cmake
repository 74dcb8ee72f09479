target_link_libraries(${_n} PRIVATE qm_speech Qt6::WebSockets)
