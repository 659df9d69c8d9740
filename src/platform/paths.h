// Where the agent's own files live, as the operating system tells it.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// Where the log file lies: the executable's folder joined with "kiv-print-agent.log", or the
// bare file name when the executable's path or its folder is unknown. On POSIX an executable
// in a folder that takes no files of ours (not writable, or a system folder such as /usr/bin)
// logs to $XDG_STATE_HOME (else ~/.local/state)/kiv-print-agent/ instead, made when needed.
std::filesystem::path log_file_path();

// Every place the log may lie, in the order to try: log_file_path() first, then the user's
// own folders (POSIX: $XDG_STATE_HOME/kiv-print-agent/ when it is absolute, then
// ~/.local/state/kiv-print-agent/; Windows: %LOCALAPPDATA%\KivPrintAgent\). Creates nothing.
std::vector<std::filesystem::path> log_file_places();

// Makes the folder that holds the log file `file` when it is missing (private on POSIX).
void make_log_folder(const std::filesystem::path& file);

// The user's per-user settings folder (roaming application data on Windows;
// $XDG_CONFIG_HOME when it is absolute, else $HOME/.config, elsewhere).
Result<std::filesystem::path> user_config_dir();

// The user's folder for temporary files.
std::filesystem::path temp_dir();
