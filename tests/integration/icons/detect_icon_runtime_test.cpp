// "detect_icon" as the dispatcher runs it: on the shared runtime's blocking pool, several calls
// at once, while a scan keeps updating the icon map.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "core/base64.hpp"
#include "core/runtime.hpp"
#include "games/commands.hpp"
#include "pe_writer.hpp"

namespace {

using namespace icons_test;

// Writes four executables whose icons differ only in their blue level, enters their keys in one
// shared icon map, then runs 24 lookups from separate threads while another thread keeps entering
// keys. Each answer is decoded and its centre pixel compared with the colour of the program asked
// for, so an icon handed to the wrong call shows. The entering thread is told to stop once the
// last answer has been checked, and is joined before the map it refers to goes out of scope.
TEST(DetectIconOnRuntime, ConcurrentCallsEachGetTheirProgramsIcon) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orbel-icons-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(tmpl.data()));
  const std::filesystem::path dir = tmpl;

  games::Shared shared;
  constexpr int kPrograms = 4;
  std::vector<std::string> keys;
  for (int i = 0; i < kPrograms; ++i) {
    // Gives 40, 80, 120 and 160: distinct blue levels that still fit in a byte.
    const auto tag = static_cast<std::uint8_t>(40 * (i + 1));
    DibDesc s;
    s.width = s.height = 128;
    s.bits = 32;
    s.pixel = [tag](int, int) { return Bgra{tag, 0, 0, 255}; };
    s.and_bit = [](int, int) { return false; };
    const std::string path = (dir / ("game" + std::to_string(i) + ".exe")).string();
    write_file(path, single_group_pe({{{1, 128, 128, 32}, dib_image(s)}}));
    keys.push_back("000000000000000" + std::to_string(i));
    shared.update_icon_paths({{keys.back(), path}});
  }

  // A scan that keeps entering other programs while the calls run.
  std::atomic<bool> done = false;
  std::thread scan([&] {
    for (int n = 0; !done; ++n) {
      // The keys run from ffff0 to ffff499 and then repeat, so old entries are entered again.
      shared.update_icon_paths({{"ffff" + std::to_string(n % 500), "/nonexistent"}});
    }
  });

  std::vector<std::future<std::optional<std::string>>> calls;
  for (int c = 0; c < 24; ++c) {
    // The async policy gives each call its own thread; the default one may defer the work until
    // get() and so run the calls one by one.
    calls.push_back(std::async(std::launch::async, [&, c] {
      const std::string key = keys[c % kPrograms];
      return core::block_on(
          core::run_blocking([&shared, key] { return games::detect_icon(shared, key); }));
    }));
  }
  for (int c = 0; c < 24; ++c) {
    auto answer = calls[c].get();
    ASSERT_TRUE(answer) << c;
    auto png = core::base64_decode(*answer);
    ASSERT_TRUE(png);
    auto pixels = decode_png_bytes(*png);
    ASSERT_TRUE(pixels);
    // Call 5 asks for key 1, whose blue level is 40 * (5 % 4 + 1) = 80.
    EXPECT_EQ(pixels->at(64, 64),
              (std::array<std::uint8_t, 4>{
                  0, 0, static_cast<std::uint8_t>(40 * (c % kPrograms + 1)), 255}));
  }
  done = true;
  scan.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
