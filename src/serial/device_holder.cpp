#include "serial/device_holder.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "tavrin/usb/device_holder.h"

#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace tavrin::usb {
namespace {

// Longer command lines are cut: the words are for a person to recognise the program.
constexpr size_t kShownCommand = 60;

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The words of `text`, NUL bytes and runs of white space each made one blank.
std::string words(const std::string& text) {
  std::string joined;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, '\0');) {
    std::istringstream pieces(word);
    for (std::string piece; pieces >> piece;) {
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
  }
  return joined;
}

}  // namespace

int flockHolder(std::string_view locks, unsigned fs_major, unsigned fs_minor,
                unsigned long long inode) {
  std::istringstream table{std::string(locks)};
  // Each line: "1: FLOCK  ADVISORY  WRITE 1234 00:1b:3 0 EOF"; a waiter's has "->" after the
  // number.
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, file;
    int pid = 0;
    if (!(fields >> number >> type) || type != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file) || pid <= 0) continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    char colon1 = 0, colon2 = 0;
    std::istringstream ids(file);
    if (!(ids >> std::hex >> major >> colon1 >> minor >> colon2 >> std::dec >> ino) ||
        colon1 != ':' || colon2 != ':') {
      continue;
    }
    if (major == fs_major && minor == fs_minor && ino == inode) return pid;
  }
  return 0;
}

std::string describeProcess(const std::string& proc, int pid, int own_pid) {
  const std::string shown = "pid " + std::to_string(pid);
  if (pid == own_pid) return shown + " (this process)";
  const std::string dir = proc + "/" + std::to_string(pid) + "/";
  std::string command = words(readFile(dir + "cmdline"));
  if (command.empty()) command = words(readFile(dir + "comm"));
  if (command.empty()) command = "?";
  if (command.size() > kShownCommand) command = command.substr(0, kShownCommand - 3) + "...";
  return shown + " (" + command + ")";
}

std::string deviceHolder(const std::string& device) {
#ifdef __linux__
  // The system would look up the name only as far as a NUL byte: another file than the one named.
  if (device.find('\0') != std::string::npos) return {};
  try {
    struct stat file{};
    if (::stat(device.c_str(), &file) != 0) return {};
    const int pid =
        flockHolder(readFile("/proc/locks"), major(file.st_dev), minor(file.st_dev), file.st_ino);
    return pid > 0 ? describeProcess("/proc", pid, static_cast<int>(::getpid())) : std::string();
  } catch (...) {
    // Out of memory while reading a few lines: no name is all that is lost.
    return {};
  }
#else
  (void)device;
  return {};
#endif
}

}  // namespace tavrin::usb
