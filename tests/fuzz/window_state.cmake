orbel_fuzz(window_state_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/window_state_fuzz.cpp orbel_shell)
