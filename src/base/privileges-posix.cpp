// The saved set-user-ID keeps root aside while the effective user is the real
// one; setresuid with all three set to the real user ends that for good.

#include "base/privileges.h"

#include <unistd.h>

namespace quillox {

int set_root_aside() {
  // The group first: once the effective user is no longer root, only the
  // group ids the process already holds are allowed, and the real one is.
  if (setegid(getgid()) != 0) return -1;
  if (seteuid(getuid()) != 0) return -1;
  return 0;
}

int give_up_root() {
  const gid_t group = getgid();
  const uid_t user = getuid();
  if (setresgid(group, group, group) != 0) return -1;
  if (setresuid(user, user, user) != 0) return -1;
  // A user other than root must now be unable to become root again.
  if (user != 0 && (seteuid(0) == 0 || setuid(0) == 0)) return -1;
  return 0;
}

bool root_kept_aside() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  if (getresuid(&real, &effective, &saved) != 0) return false;
  return real != 0 && (saved == 0 || effective == 0);
}

RootForPort::RootForPort() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  gid_t real_group = 0;
  gid_t effective_group = 0;
  gid_t saved_group = 0;
  if (getresuid(&real, &effective, &saved) == 0 && saved != effective) {
    // The user first: a saved group other than the process's own needs root.
    if (seteuid(saved) != 0) return;
  }
  if (getresgid(&real_group, &effective_group, &saved_group) == 0 && saved_group != effective_group) {
    if (setegid(saved_group) != 0) return;
  }
}

// The program checks the outcome with its own call of give_up_root once the
// port is open; a destructor has nobody to tell.
RootForPort::~RootForPort() { static_cast<void>(give_up_root()); }

}  // namespace quillox
