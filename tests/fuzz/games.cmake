# The detector's parsers, built without the task runtime, which these targets do not need.
pkg_check_modules(GAMES_FUZZ_ICU REQUIRED IMPORTED_TARGET icu-uc)
set(games_src ${PROJECT_SOURCE_DIR}/src/games)
add_library(games_fuzz_parsers STATIC
  ${PROJECT_SOURCE_DIR}/src/core/json_read.cpp
  ${games_src}/detection.cpp ${games_src}/entry.cpp ${games_src}/epic.cpp
  ${games_src}/icon_key.cpp ${games_src}/scan.cpp ${games_src}/steam.cpp ${games_src}/text.cpp
  ${games_src}/procfs/epic_location.cpp ${games_src}/procfs/process_table.cpp
  ${games_src}/procfs/wine_paths.cpp)
target_include_directories(games_fuzz_parsers PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(games_fuzz_parsers PUBLIC nlohmann_json::nlohmann_json PkgConfig::GAMES_FUZZ_ICU)

orbel_fuzz(games_manifest_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/games_manifest_fuzz.cpp
  games_fuzz_parsers)
orbel_fuzz(games_entry_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/games_entry_fuzz.cpp games_fuzz_parsers)
