# The rich-presence request handler, fed raw bytes through a real stream socket. Built from the
# sources it needs rather than orbel_rpc: the task runtime in orbel_core does not build with
# clang-14 (no standard coroutines for Asio there), and the handler does not use it.
set(rpc_src ${PROJECT_SOURCE_DIR}/src)
orbel_fuzz(rpc_request_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/rpc_request_fuzz.cpp
  nlohmann_json::nlohmann_json Threads::Threads)
target_sources(rpc_request_fuzz PRIVATE
  ${rpc_src}/rpc/broadcaster.cpp
  ${rpc_src}/rpc/request_handler.cpp
  ${rpc_src}/rpc/socket.cpp
  ${rpc_src}/core/page_event.cpp)
target_link_libraries(rpc_request_fuzz PRIVATE orbel_games_procfs)
target_include_directories(rpc_request_fuzz PRIVATE ${rpc_src})
