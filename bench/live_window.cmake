target_link_libraries(${_n} PRIVATE qm_screens qm_interview qm_fake_backend qm_fake_speech qm_audioserver qm_audiotoolbox)
