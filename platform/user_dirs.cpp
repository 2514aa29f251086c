/*
 * Works out the user's folders from environment variables first, then from the account database or
 * a fixed fallback. HomeDir is the base of the XDG calls: XdgBaseDir appends to it, and XdgUserDir
 * finds its file through XdgBaseDir and expands $HOME through HomeDir. TempBaseDir stands apart,
 * using TMPDIR and the working folder.
 */
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace tessolde {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

TAccount CurrentAccount() {
  // The entry's strings live in buffer; an entry larger than a megabyte is no account's.
  constexpr size_t kLargestEntry = size_t{1} << 20;
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small. From 16384 bytes, six doublings reach the limit and end
  // the loop.
  while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < kLargestEntry)
    buffer.resize(buffer.size() * 2);
  TAccount account;
  if (found != nullptr && found->pw_name != nullptr) account.name = found->pw_name;
  if (found != nullptr && found->pw_dir != nullptr) account.home = found->pw_dir;
  return account;
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  home = CurrentAccount().home;
  return home.empty() ? "/" : home;
}

std::string XdgBaseDir(const char* variable, const char* fallback) {
  const std::string value = Env(variable);
  if (!value.empty() && value.front() == '/') return value;
  return HomeDir() + fallback;
}

std::string XdgUserDir(const std::string& key, const std::string& fallback) {
  std::ifstream in(XdgBaseDir("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // Comparing the '=' too keeps XDG_DESKTOP_DIRS from passing for XDG_DESKTOP_DIR.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    // A lone quote is both front and back, hence the size test.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) return HomeDir() + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return fallback;
}

std::string TempBaseDir() {
  const std::string tmpdir = Env("TMPDIR");
  if (tmpdir.empty()) return "/tmp";
  if (tmpdir.front() == '/') return tmpdir;
  // With a null buffer getcwd allocates the result, which free must release.
  const std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return "";
  std::string folder(cwd.get());
  // In the root folder the path already ends in a slash: "/" and "rel" give "/rel".
  if (folder.back() != '/') folder += '/';
  return folder + tmpdir;
}

}  // namespace tessolde
