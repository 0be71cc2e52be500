/*
 * Maps Windows drive paths to real paths by walking the file system one component at a time.
 * wine_prefix_for picks the prefix, map_windows_path resolves the drive's link inside it and then
 * extends the result through find_entry. Nothing is cached, so a call sees the links and
 * directories as they are at that moment.
 */
#include "games/procfs/wine_paths.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace games {
namespace {

// lstat looks at the entry itself, so a symbolic link whose target is missing still counts as
// present.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const noexcept { ::closedir(d); }
};

// The entry of `dir` that equals `name` ignoring ASCII case; the exact spelling wins.
std::optional<std::string> find_entry(const std::string& dir, std::string_view name) {
  // An exact hit saves the directory scan and settles which entry is meant when two names differ
  // in case only.
  std::string exact = dir + "/" + std::string(name);
  if (exists(exact)) return exact;
  // An empty `dir` stands for the root, which opendir needs spelled out.
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "/" : dir.c_str()));
  if (!d) return std::nullopt;
  while (dirent* e = ::readdir(d.get())) {
    if (iequal(e->d_name, name)) return dir + "/" + e->d_name;
  }
  return std::nullopt;
}

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter. It
  // fails when part of the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

bool is_wine_loader(std::string_view file_name) {
  static constexpr std::array<std::string_view, 4> kLoaders = {"wine", "wine64", "wine-preloader",
                                                               "wine64-preloader"};
  for (auto l : kLoaders)
    if (file_name == l) return true;
  return false;
}

bool is_drive_path(std::string_view path) {
  return path.size() >= 3 &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
         path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

std::optional<std::string> map_windows_path(const std::string& prefix, std::string_view path) {
  if (!is_drive_path(path) || prefix.empty()) return std::nullopt;
  const std::string drive = prefix + "/dosdevices/" + std::string(1, lower(path[0])) + ":";
  auto root = real_path(drive);
  if (!root) return std::nullopt;
  // The root is held as an empty string so that appending "/name" gives no double slash. With z:
  // linked to /, "Z:\home\Me" goes from "" to "/home" to "/home/me" if that is the spelling on
  // disk.
  std::string out = *root == "/" ? std::string() : *root;
  std::string_view rest = path.substr(3);
  while (!rest.empty()) {
    std::size_t sep = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    // Works on the text alone: "/a/b" becomes "/a", and an empty `out` stays empty.
    if (part == "..") {
      auto slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    auto next = find_entry(out.empty() ? std::string() : out, part);
    if (!next) return std::nullopt;
    out = std::move(*next);
  }
  if (out.empty()) out = "/";
  return out;
}

std::string wine_prefix_for(std::optional<std::string_view> wineprefix,
                            std::optional<std::string_view> steam_compat_data,
                            std::string_view home) {
  if (wineprefix && !wineprefix->empty()) return std::string(*wineprefix);
  if (steam_compat_data && !steam_compat_data->empty())
    return std::string(*steam_compat_data) + "/pfx";
  return std::string(home) + "/.wine";
}

}  // namespace games
