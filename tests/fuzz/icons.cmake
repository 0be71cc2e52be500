# The icon reader and the pixel conversion; icon_png.cpp is compiled in directly so the target
# needs nothing of the task runtime.
orbel_fuzz(icons_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/icons_fuzz.cpp orbel_games_pe)
target_sources(icons_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src/games/icon_png.cpp)
