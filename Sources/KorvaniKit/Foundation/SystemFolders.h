#pragma once

#include <filesystem>

// The user's folders as this platform names them (XDG base directories).
namespace korvani::folders {

// $HOME, else the password database's home folder.
std::filesystem::path home();
// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporary();
// $XDG_DATA_HOME when set and absolute, else ~/.local/share.
std::filesystem::path applicationSupport();
// $XDG_CONFIG_HOME when set and absolute, else ~/.config.
std::filesystem::path config();

}  // namespace korvani::folders
