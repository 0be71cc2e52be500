# Built from the sources themselves: the message reader needs only the URL reader.
orbel_fuzz(bridge_message_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/bridge_message_fuzz.cpp)
target_sources(bridge_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/shell/bridge_message.cpp
                                           ${PROJECT_SOURCE_DIR}/src/core/url.cpp)
target_include_directories(bridge_message_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bridge_message_fuzz PRIVATE nlohmann_json::nlohmann_json)
