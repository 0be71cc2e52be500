# The release manifest reader and the minisign parsers and verifier. Built from the sources they
# need rather than from orbel_updates: the task runtime in orbel_core does not build with
# clang-14 (Asio finds no standard coroutines there), and the parsers do not use it.
pkg_check_modules(UPDATES_FUZZ_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATES_FUZZ_CURL REQUIRED IMPORTED_TARGET libcurl)
set(updates_fuzz_src ${PROJECT_SOURCE_DIR}/src)
foreach(target manifest signature)
  orbel_fuzz(fuzz_updates_${target} ${CMAKE_CURRENT_SOURCE_DIR}/updates_${target}_fuzz.cpp
    nlohmann_json::nlohmann_json PkgConfig::UPDATES_FUZZ_SODIUM PkgConfig::UPDATES_FUZZ_CURL)
  target_sources(fuzz_updates_${target} PRIVATE
    ${updates_fuzz_src}/updates/release.cpp
    ${updates_fuzz_src}/updates/minisign.cpp
    ${updates_fuzz_src}/updates/curl/http_client.cpp
    ${updates_fuzz_src}/core/base64.cpp
    ${updates_fuzz_src}/core/url.cpp
    ${updates_fuzz_src}/config/semver.cpp)
  target_include_directories(fuzz_updates_${target} PRIVATE ${updates_fuzz_src})
endforeach()
