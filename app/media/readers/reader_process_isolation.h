#pragma once
// What keeps a picture reader from every other process of the person's, whether or not the kernel
// has path rules (Landlock): the reader's launcher, on its one thread and before the decoding
// program runs, takes a user namespace and a mount namespace of its own. In them the reader's
// /proc holds its own entry alone (the application and every other process are not there to be
// opened: their memory, environment, descriptors), /dev/shm and any other view of processes are
// empty, and the decoding program runs with no capability, in that namespace or any other (root
// included). Its process is the one the application started, under the same id: the pool watches,
// times and ends it as ever. A system call filter keeps it from signalling, tracing or reading
// another process by its id, and from leaving these namespaces.
// Without privileges that is all there is: where the system refuses a user namespace, nothing
// else keeps other processes' /proc files from a reader but Landlock, and the log says so.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ot {

// Puts the calling process, which must have one thread, in namespaces of its own as above; the
// folders of the media it serves stay where they are, under /dev/shm too. Returns why it could
// not, when it could not (the process is then left as it is, or partly so).
std::optional<std::string> isolateFromOtherProcesses(const std::vector<std::filesystem::path>& mediaFolders);

// Whether the running reader `reader` reaches nothing of another process through files, looked
// at from outside as the application sees it: in a user namespace other than the application's,
// holding no capability, and every view of processes in its file system shows its own entry alone.
bool readerReachesNoOtherProcess(pid_t reader);

}  // namespace ot
