#ifndef QUILLOX_BASE_PRIVILEGES_H
#define QUILLOX_BASE_PRIVILEGES_H

namespace quillox {

// A program installed set-user-ID root, so that it may reach the parallel
// port's registers, works with the rights of the user who ran it in everything
// else: every file it opens, creates or reads is opened as that user. Root is
// kept aside (as the saved user) only until the port is obtained, and is then
// given up for good. For a program that is not set-user-ID all of this changes
// nothing; on Windows, where the port driver decides who may open it, these do
// nothing at all.
//
// Every port backend follows the same rule: whatever needs root to obtain the
// port runs inside a RootForPort scope and nothing else does.

// Makes the real user and group the effective ones, root kept aside. Called
// before any file is opened. 0, or -1 when the system refused.
int set_root_aside();

// Gives up the kept-aside root for good: real, effective and saved user and
// group all become the real ones, and a try to regain root must fail. 0, or -1
// when root could not be given up.
int give_up_root();

// Whether root is held aside only as the saved user of a set-user-ID program
// run by someone else: then root's rights serve the port alone, and only a
// port the system has.
bool root_kept_aside();

// Root regained for obtaining the port (ioperm and its kind) for the lifetime of
// this object, and given up for good when it ends.
class RootForPort {
 public:
  RootForPort();
  ~RootForPort();
  RootForPort(const RootForPort&) = delete;
  RootForPort& operator=(const RootForPort&) = delete;
};

}  // namespace quillox

#endif
