# Built from the sources themselves: the parsers need nothing of the task runtime.
orbel_fuzz(window_state_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/window_state_fuzz.cpp)
target_sources(window_state_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/shell/window_state.cpp)
target_include_directories(window_state_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(window_state_fuzz PRIVATE nlohmann_json::nlohmann_json)
