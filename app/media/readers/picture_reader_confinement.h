#pragma once
// What a picture reader may do once it reads outside bytes: decoders that a crafted file has
// taken over can answer, and nothing else. Namespaces of its own keep every other process out of
// its file system's reach (reader_process_isolation.h), and two locks each hold what the other
// cannot see:
//  - a system call allow-list (seccomp), in every thread the process has and will have: threads
//    of its own, memory, futexes, reads, writes through descriptors it holds (its answers, and
//    the memory the application hands over for pixels), files opened to be read and never to be
//    written, the descriptors the application sends on stdin, signals to itself. Any other call
//    (a new process, a program, a socket, io_uring, another process's limits or descriptors,
//    terminal input, a namespace, a file opened to be written, made, renamed or removed, a 32-bit
//    call) ends the whole process at once by SIGSYS, which the pool takes as the file's attempt
//    to do more than be decoded.
//  - Landlock over paths, where the kernel has it (a syscall filter cannot tell where an open
//    leads): reads only of the system's libraries (/usr, /lib, /etc), of the program's own files
//    and of the folders of the media the reader serves; of /proc, /sys and /dev only the
//    process's own /proc entry, the processor list, the control groups' limits and a few devices
//    (null, zero, random); no write anywhere; no program run, no TCP, no signal or abstract
//    socket outside the process.
// All hold for the process's whole life, in every thread; none can be lifted.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ot {

// The argument a reader runs itself again with once its paths are confined.
inline constexpr char kPathsConfinedArgument[] = "--paths-confined";

// Puts Landlock's rules on the process, where the kernel has Landlock, before anything else it
// does: `mediaFolders` are the only folders of the person's
// it may read in. Landlock binds only the thread that
// applies it and those started after, and libraries may start threads as they load, before main:
// so the program is run again (argv with kPathsConfinedArgument added) in the thread that took
// the rules, and every thread of the new image inherits them. Returns (nothing) in that second
// run, or where the kernel has no Landlock; else why the paths could not be confined.
std::optional<std::string> confinePictureReaderPaths(int argc, char** argv,
                                                     const std::vector<std::filesystem::path>& mediaFolders);

// The same done by a program of one thread that loads no decoder (the reader's launcher): it
// takes namespaces of its own where the system lets it (isolateFromOtherProcesses), the rules are
// put on it and `decoder` runs in its place with argv and kPathsConfinedArgument, so the
// decoders' libraries load once, under the rules. Where the kernel has no Landlock, `decoder`
// runs with argv as it is. Returns only why it could not run.
std::string runPictureDecoderConfined(const std::filesystem::path& decoder, int argc, char** argv,
                                      const std::vector<std::filesystem::path>& mediaFolders);

// Installs the system call allow-list on every thread the process has, and so every thread it
// will have. Answers what holds, in words for the log, or why the process could not be confined
// (it must then not read outside bytes).
std::expected<std::string, std::string> confinePictureReader();

// What a reader's confinement is on the running kernel, in words for the log: the filter, and
// Landlock's version or that reads are not confined by path.
std::string pictureReaderConfinementOnThisKernel();

// The same and what keeps other processes out of reach of the running reader `reader`, as the
// application sees it from outside (see reader_process_isolation.h): the words the log gives.
std::string pictureReaderConfinementOf(pid_t reader);

}  // namespace ot
