#pragma once
// The user's folders on this system: the home folder, the XDG base and user folders, and
// the base of temporary files. Each call reads the environment afresh, so a change to it
// (a test's private HOME) is followed.

#include <string>

namespace tessolde {

// The name and home folder of the account the process runs as (empty when the system
// knows no such account).
struct TAccount {
  std::string name;
  std::string home;
};
TAccount CurrentAccount();
// $HOME when set and not empty, else the home folder of the account the process runs as,
// else "/".
std::string HomeDir();
// An XDG base folder: $variable when it holds an absolute path, else HomeDir() followed
// by fallback (such as "/.config").
std::string XdgBaseDir(const char* variable, const char* fallback);
// An XDG user folder as user-dirs.dirs in XdgBaseDir("XDG_CONFIG_HOME", "/.config") names
// it under key ("$HOME/..." or an absolute path); fallback when the file, the key or a
// usable value is missing.
std::string XdgUserDir(const std::string& key, const std::string& fallback);
// The folder temporary files go under: $TMPDIR when set and not empty
// (a relative one taken from the working folder, so that it still names the same folder
// after the process changes that), else "/tmp". Its existence is not checked: whoever
// creates in it reports a folder that is not there, rather than writing where the user
// did not ask. "" with errno set when a relative $TMPDIR meets an unreadable working folder.
std::string TempBaseDir();

}  // namespace tessolde
