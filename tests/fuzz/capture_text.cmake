# Built from the sources it needs: the task runtime in orbel_core does not build with clang-14.
pkg_check_modules(FUZZ_CAPTURE REQUIRED IMPORTED_TARGET
  xcb xcb-shm xcb-randr xcb-composite xcb-xfixes libjpeg libsodium)
orbel_fuzz(capture_text_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/capture_text_fuzz.cpp
  nlohmann_json::nlohmann_json PkgConfig::FUZZ_CAPTURE)
target_sources(capture_text_fuzz PRIVATE
  ${PROJECT_SOURCE_DIR}/src/screen/source_id.cpp
  ${PROJECT_SOURCE_DIR}/src/screen/sources.cpp
  ${PROJECT_SOURCE_DIR}/src/screen/thumbnail.cpp
  ${PROJECT_SOURCE_DIR}/src/screen/xcb/x_connection.cpp
  ${PROJECT_SOURCE_DIR}/src/screen/xcb/capturers.cpp
  ${PROJECT_SOURCE_DIR}/src/core/base64.cpp)
target_include_directories(capture_text_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
