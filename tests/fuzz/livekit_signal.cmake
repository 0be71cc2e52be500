# Built from the sources it needs (the media backend links GStreamer and the task runtime).
find_package(Protobuf REQUIRED)
set(fuzz_lk_gen ${CMAKE_CURRENT_BINARY_DIR}/gen/screen/livekit)
file(MAKE_DIRECTORY ${fuzz_lk_gen})
add_custom_command(
  OUTPUT ${fuzz_lk_gen}/livekit_signal.pb.cc ${fuzz_lk_gen}/livekit_signal.pb.h
  COMMAND protobuf::protoc --cpp_out=${fuzz_lk_gen}
          -I ${PROJECT_SOURCE_DIR}/src/screen/livekit
          ${PROJECT_SOURCE_DIR}/src/screen/livekit/livekit_signal.proto
  DEPENDS ${PROJECT_SOURCE_DIR}/src/screen/livekit/livekit_signal.proto)
orbel_fuzz(livekit_signal_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/livekit_signal_fuzz.cpp
  nlohmann_json::nlohmann_json protobuf::libprotobuf)
target_sources(livekit_signal_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/src/screen/livekit/candidate.cpp
  ${fuzz_lk_gen}/livekit_signal.pb.cc)
set_source_files_properties(${fuzz_lk_gen}/livekit_signal.pb.cc PROPERTIES COMPILE_OPTIONS -w)
target_include_directories(livekit_signal_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                       ${CMAKE_CURRENT_BINARY_DIR}/gen)
