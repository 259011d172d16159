#pragma once
// The web processes a test's application started, found in /proc, and their end.

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace harlune::testing {

// The live WebKitWebProcess children of `parent`.
inline std::set<pid_t> web_processes_of(pid_t parent) {
  std::set<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid …"; comm is cut to 15 characters.
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces)") == std::string::npos) continue;
    char state = 0;
    pid_t its_parent = 0;
    std::sscanf(line.c_str() + close + 1, " %c %d", &state, &its_parent);
    if (its_parent == parent && state != 'Z') found.insert(pid);
  }
  closedir(proc);
  return found;
}

// SIGKILL to every web process of `parent`; true when one was killed. Only once a page
// has loaded, or its request has reached the server: WebKit ends the whole application
// when a web process dies before it has reported itself.
inline bool kill_web_processes_of(pid_t parent) {
  bool killed = false;
  for (const pid_t pid : web_processes_of(parent)) killed = ::kill(pid, SIGKILL) == 0 || killed;
  return killed;
}

}  // namespace harlune::testing
