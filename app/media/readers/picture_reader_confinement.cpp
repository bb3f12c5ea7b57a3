#include "app/media/readers/picture_reader_confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/media/readers/reader_process_isolation.h"

namespace ot {

namespace {

namespace fs = std::filesystem;

// Landlock's rights and fields beyond those of the system's headers (which may be older than
// the running kernel): each is used only where the kernel's version has it.
namespace landlock {
constexpr std::uint64_t kTruncate = 1ULL << 14;  // version 3
constexpr std::uint64_t kIoctlDevice = 1ULL << 15;  // version 5
constexpr std::uint64_t kBindTcp = 1ULL << 0;  // version 4
constexpr std::uint64_t kConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;
constexpr std::uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

struct RulesetAttributes {
  std::uint64_t handledFileSystem = 0;
  std::uint64_t handledNetwork = 0;  // from version 4
  std::uint64_t scoped = 0;          // from version 6
};

// The kernel's version of Landlock; 0 where it has none (or it is turned off).
int version() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// Every right the version knows but running a program, which the system call filter refuses (the
// reader runs itself once more under Landlock's rules, see confinePictureReaderPaths).
std::uint64_t fileSystemRights(int abi) {
  std::uint64_t rights = ((LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1) & ~LANDLOCK_ACCESS_FS_EXECUTE;  // version 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDevice;
  return rights;
}

class Ruleset {
 public:
  explicit Ruleset(int abi) : abi_(abi) {
    RulesetAttributes attributes{.handledFileSystem = fileSystemRights(abi)};
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
      attributes.handledNetwork = kBindTcp | kConnectTcp;  // and no port is allowed
      size += sizeof(std::uint64_t);
    }
    if (abi >= 6) {
      attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
      size += sizeof(std::uint64_t);
    }
    fd_ = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
  }
  ~Ruleset() {
    if (fd_ >= 0) ::close(fd_);
  }
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;

  bool made() const { return fd_ >= 0; }
  // Allows `rights` beneath the file or folder `fd` (opened O_PATH); a file takes no folder rights.
  bool allow(int fd, std::uint64_t rights) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode))
      rights &= LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncate | kIoctlDevice;
    rights &= fileSystemRights(abi_);
    landlock_path_beneath_attr beneath{.allowed_access = rights, .parent_fd = fd};
    return ::syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0;
  }
  // The same for `path`, when it is there; a path that is not is no error.
  bool allow(const fs::path& path, std::uint64_t rights) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
    const bool added = allow(fd, rights);
    ::close(fd);
    return added;
  }
  int fd() const { return fd_; }

 private:
  int abi_;
  int fd_ = -1;
};

}  // namespace landlock

// The folders of the system whose files the decoders' libraries read (the libraries themselves,
// their plugins and data, the loader's cache): none holds the person's files.
constexpr const char* kSystemFolders[] = {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/etc"};

// The files the loader reads as it runs the reader again besides the system's: the program
// itself, what the environment preloads, and the folders it is told to look for libraries in.
std::vector<fs::path> programFiles() {
  std::vector<fs::path> files;
  std::error_code error;
  if (auto program = fs::read_symlink("/proc/self/exe", error); !error) files.push_back(std::move(program));
  for (const char* name : {"LD_PRELOAD", "LD_LIBRARY_PATH"}) {
    const char* list = ::getenv(name);
    for (std::string_view rest = list ? list : ""; !rest.empty();) {
      const auto end = std::min(rest.find_first_of(": "), rest.size());
      if (end > 0 && rest.front() == '/') files.emplace_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  return files;
}

// Paths confined: reads of the system's libraries, of the program's own files and of the folders
// of the media the reader serves; nothing under /proc but the process's own entry, nothing of
// /sys but the processor list and the control groups' limits, no device but those a library
// reads; no write anywhere; and `next`, the program run in this one's place, where it is another.
// Binds the calling thread.
std::optional<std::string> restrictPaths(int abi, const std::vector<fs::path>& mediaFolders,
                                         const std::optional<fs::path>& next = std::nullopt) {
  landlock::Ruleset rules(abi);
  if (!rules.made()) return std::string("Landlock's rules could not be made: ") + std::strerror(errno);
  bool added = true;
  for (const char* folder : kSystemFolders) added = rules.allow(fs::path(folder), landlock::kRead) && added;
  for (const auto& file : programFiles()) added = rules.allow(file, landlock::kRead) && added;
  if (next) added = rules.allow(*next, landlock::kRead) && added;
  for (const auto& folder : mediaFolders) added = rules.allow(folder, landlock::kRead) && added;
  // /proc/self resolves to this process's own entry as it is opened.
  added = rules.allow(fs::path("/proc/self"), landlock::kRead) && added;
  // The processors there are, and those the process's group may use (what decoder threads are
  // sized by).
  added = rules.allow(fs::path("/sys/devices/system/cpu"), landlock::kRead) && added;
  added = rules.allow(fs::path("/sys/fs/cgroup"), landlock::kRead) && added;
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"})
    added = rules.allow(fs::path(device), LANDLOCK_ACCESS_FS_READ_FILE) && added;
  if (!added) return std::string("a Landlock rule could not be added: ") + std::strerror(errno);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, rules.fd(), 0) != 0)
    return std::string("Landlock could not be applied: ") + std::strerror(errno);
  return std::nullopt;
}

struct FilterReleaser {
  void operator()(void* filter) const { seccomp_release(filter); }
};

// The calls decoding needs, found by tracing the readers over the photo and video formats the
// application reads; their arguments are looked at below where a call can do more than that.
constexpr int kAllowedCalls[] = {
    // Memory.
    SCMP_SYS(brk), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(mprotect), SCMP_SYS(madvise),
    // Threads and their waits.
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(rseq), SCMP_SYS(set_tid_address),
    SCMP_SYS(sched_yield), SCMP_SYS(gettid), SCMP_SYS(getpid), SCMP_SYS(exit), SCMP_SYS(exit_group),
    SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday), SCMP_SYS(sigaltstack), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn), SCMP_SYS(getrandom),
    // Descriptors it holds: the files it reads, its pipes, the memory its pixels go to.
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(preadv), SCMP_SYS(write), SCMP_SYS(pwrite64),
    SCMP_SYS(writev), SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
    SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(getdents64),
    SCMP_SYS(fadvise64), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(readlink), SCMP_SYS(readlinkat),
    SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2), SCMP_SYS(getcwd), SCMP_SYS(dup),
    // A pipe of its own: the sanitizers' runtime tells readable memory by writing it into one.
    SCMP_SYS(pipe2),
    // What a library asks of the system.
    SCMP_SYS(uname), SCMP_SYS(sysinfo), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid), SCMP_SYS(getegid),
};

}  // namespace

std::string pictureReaderConfinementOnThisKernel() {
  const int abi = landlock::version();
  const std::string words = "a system call allow-list in every thread (no file opened for writing, no process made)";
  if (abi > 0)
    return words + "; Landlock " + std::to_string(abi) +
           " over paths (reads only of the system's libraries and of the media's folders, no writes, nothing of "
           "another process)" +
           (abi >= 4 ? ", TCP" : "") + (abi >= 6 ? " and signals" : "");
  return words + "; no Landlock on this kernel: nothing is written, but reads are not confined by path (a "
                 "reader may read what the person may)";
}

std::string pictureReaderConfinementOf(pid_t reader) {
  const std::string words = pictureReaderConfinementOnThisKernel();
  if (readerReachesNoOtherProcess(reader))
    return words + "; a user and a mount namespace of its own, without capabilities: no other process is in its "
                   "/proc, nothing of another process is within its reach";
  if (landlock::version() > 0)
    return words + "; no namespaces of its own hide other processes from it (Landlock alone keeps them out)";
  return words + "; no namespaces of its own hide other processes from it either: their files under /proc (their "
                 "memory, environment and descriptors) are within its reach";
}

namespace {

// Puts Landlock's rules on this thread and runs `program` with argv and kPathsConfinedArgument in
// it; returns only why it could not.
std::string restrictPathsAndRun(const char* program, int abi, int argc, char** argv,
                                const std::vector<std::filesystem::path>& mediaFolders,
                                const std::optional<fs::path>& next = std::nullopt) {
  if (auto failed = restrictPaths(abi, mediaFolders, next)) return *failed;
  std::vector<char*> again(argv, argv + argc);
  again.push_back(const_cast<char*>(kPathsConfinedArgument));
  again.push_back(nullptr);
  ::execv(program, again.data());
  return std::string("it could not run ") + program + " under Landlock's rules: " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> confinePictureReaderPaths(int argc, char** argv,
                                                     const std::vector<std::filesystem::path>& mediaFolders) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kPathsConfinedArgument) return std::nullopt;
  const int abi = landlock::version();
  if (abi == 0) return std::nullopt;
  // Landlock binds this thread alone, and the threads libraries started as they loaded run
  // already: the program runs again in this thread, which ends every other, and each thread the
  // new one starts (its libraries' among them) inherits the rules.
  return restrictPathsAndRun("/proc/self/exe", abi, argc, argv, mediaFolders);
}

std::string runPictureDecoderConfined(const std::filesystem::path& decoder, int argc, char** argv,
                                      const std::vector<std::filesystem::path>& mediaFolders) {
  // Where the system refuses namespaces, the reader runs as it would without them (the pool's
  // log says what holds then, as it looks at the reader).
  (void)isolateFromOtherProcesses(mediaFolders);
  const int abi = landlock::version();
  if (abi > 0) return restrictPathsAndRun(decoder.c_str(), abi, argc, argv, mediaFolders, decoder);
  // No Landlock to put on: the decoder confines itself as it would run alone.
  std::vector<char*> same(argv, argv + argc);
  same.push_back(nullptr);
  ::execv(decoder.c_str(), same.data());
  return "it could not run " + decoder.string() + ": " + std::strerror(errno);
}

std::expected<std::string, std::string> confinePictureReader() {
  // Everything not allowed below ends the process: a file that makes a decoder try it is one to
  // be refused, and a reader that carried on would be one it had taken over.
  const std::unique_ptr<void, FilterReleaser> filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!filter) return std::unexpected("the system call filter could not be made");
  int rc = 0;
  const auto set = [&](scmp_filter_attr attribute, std::uint32_t value) {
    if (rc == 0) rc = seccomp_attr_set(filter.get(), attribute, value);
  };
  // A call of another system call table (the 32-bit one on a 64-bit system) ends it as well, and
  // the filter goes on every thread there is.
  set(SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
  set(SCMP_FLTATR_CTL_TSYNC, 1);
  // Every call of every thread passes the filter (a decoder's futexes by the hundred thousand): a
  // binary tree over the call numbers rather than a list walked in turn.
  set(SCMP_FLTATR_CTL_OPTIMIZE, 2);
  const auto add = [&](std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> comparisons) {
    if (rc == 0)
      rc = seccomp_rule_add_array(filter.get(), action, call, static_cast<unsigned>(comparisons.size()),
                                  comparisons.begin());
  };
  for (const int call : kAllowedCalls) add(SCMP_ACT_ALLOW, call, {});

  const auto self = static_cast<scmp_datum_t>(::getpid());
  // A clone is allowed only as a thread of this process. clone3 passes its flags in memory the
  // filter cannot read, so it is "not there", and the C library falls back to clone.
  add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), {});
  // Files are opened to be read (Landlock says where), never to be written or made: the reader
  // writes only into the memory the application hands it, through a mapping.
  const scmp_datum_t writes = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
  add(SCMP_ACT_ALLOW, SCMP_SYS(openat), {SCMP_A2(SCMP_CMP_MASKED_EQ, writes, 0)});
  add(SCMP_ACT_ALLOW, SCMP_SYS(open), {SCMP_A1(SCMP_CMP_MASKED_EQ, writes, 0)});
  add(SCMP_ACT_ALLOW, SCMP_SYS(close), {});
  // The application's lines and the descriptors that come with them, on its stdin.
  add(SCMP_ACT_ALLOW, SCMP_SYS(recvmsg), {SCMP_A0(SCMP_CMP_EQ, STDIN_FILENO)});
  // Descriptor flags, but no descriptor of another process and no lease or owner to signal.
  for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC})
    add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, command)});
  // A terminal is asked what it is, never handed input.
  add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
  // Signals to this process only (a decoder's abort, a thread's raise).
  add(SCMP_ACT_ALLOW, SCMP_SYS(kill), {SCMP_A0(SCMP_CMP_EQ, self)});
  add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self)});
  // Its own limits, processors and name; never another process's.
  add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), {SCMP_A0(SCMP_CMP_EQ, 0)});
  add(SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), {});
  // (A thread asks for its own processors by its thread id.)
  add(SCMP_ACT_ALLOW, SCMP_SYS(sched_getaffinity), {});
  for (const scmp_datum_t option : {PR_SET_NAME, PR_GET_NAME})
    add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), {SCMP_A0(SCMP_CMP_EQ, option)});
  if (rc != 0) return std::unexpected(std::string("the system call filter could not be made: ") + std::strerror(-rc));
  // Told before the filter holds: asking the kernel is not on its list.
  std::string holds = pictureReaderConfinementOnThisKernel();
  // Loading also forbids the process new privileges (a set-user-id program could not give them).
  if (const int loaded = seccomp_load(filter.get()); loaded != 0)
    return std::unexpected(std::string("the system call filter could not be installed: ") + std::strerror(-loaded));
  return holds;
}

}  // namespace ot
