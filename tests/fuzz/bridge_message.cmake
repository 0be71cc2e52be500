orbel_fuzz(bridge_message_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/bridge_message_fuzz.cpp orbel_shell)
