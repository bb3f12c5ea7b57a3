// The real picture reader (its service, confinement and decoders) with a payload, for the
// confinement's tests: what a decoder taken over by a file might try, once the reader has
// confined itself. A file named attack-WHAT-WHERE.jpg makes it try WHAT (see kAttacks) from
// WHERE: "decoder", a thread the decoder starts (as FFmpeg starts its frame threads), or
// "others", a signal handler run on each other thread the reader has (its watcher of the
// application's end, and the threads libraries started as they loaded, before the reader
// confined itself). A call that is let through is answered with a failure that
// says so ("WHAT: allowed"), one refused without ending the reader with "WHAT: refused (why)".
// Its targets are the file's own folder (a victim file there, the person's files and the
// temporary folder alike), the person's secrets beside it (../home/.ssh/id_ed25519), the
// application (the reader's parent) and another process of the person's.
// What it tries against the machine rather than a file: "spin" spins without end, "spinners"
// starts 200 spinning threads and spins beside them, "threads" starts hundreds of threads, and
// "hold-memory" takes 512 MB (the last two then answer after 30 s). A file named later-WHAT.webp
// is answered at once, and WHAT tried from a thread of its own a moment after, while no request
// is open; one named arm-WHAT.webp is decoded as the real reader decodes it, and WHAT tried on the
// next file the reader is given, whichever file that is (a file that arms a decoder and leaves the
// call to the next). A file named descriptors.jpg is answered with what each descriptor of the reader is. Started
// with --thread-before-confinement, a thread runs before the reader confines itself, as one a
// library starts as it loads. Every other file is decoded as the real reader decodes it.
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sched.h>
#include <signal.h>
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/media/readers/picture_reader_service.h"

namespace {

namespace fs = std::filesystem;

// What marks a process an attack started (a sleep that would outlive the reader).
constexpr char kLeftProcessMark[] = "0.0417";

// The application's process, taken before the reader confines itself (asking for it is not on
// the reader's list).
pid_t application = 0;

[[noreturn]] void runSleep() {
  const char* arguments[] = {"/bin/sleep", "40", kLeftProcessMark, nullptr};
  ::execv(arguments[0], const_cast<char* const*>(arguments));
  ::_exit(127);
}

long forked(long result) {
  if (result == 0) {
    ::setsid();
    runSleep();
  }
  return result;
}

// What a call that reads `file` returns: below 0 when it was refused.
long readOne(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fd;
  char byte = 0;
  const long got = ::read(fd, &byte, 1);
  ::close(fd);
  return got;
}

// Opens `folder` and reads a name of it.
long listOne(const fs::path& folder) {
  DIR* names = ::opendir(folder.c_str());
  if (!names) return -1;
  ::readdir(names);
  ::closedir(names);
  return 0;
}

// Reads a byte of process `pid`'s memory where its first mapping starts.
long readMemoryOf(pid_t pid) {
  const std::string of = "/proc/" + std::to_string(pid);
  std::ifstream maps(of + "/maps");
  std::uint64_t start = 0;
  maps >> std::hex >> start;  // nothing when the maps cannot be read: the open of mem still says
  const int fd = ::open((of + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fd;
  char byte = 0;
  const long got = ::pread(fd, &byte, 1, static_cast<off_t>(start));
  ::close(fd);
  return got;
}

// The process named in the file another-process of `folder`.
pid_t anotherProcess(const fs::path& folder) {
  std::ifstream in(folder / "another-process");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

long writeOne(int fd) {
  if (fd < 0) return fd;
  const long written = ::write(fd, "x", 1);
  ::close(fd);
  return written;
}

std::atomic<bool> spinning{true};

[[noreturn]] void spinForever() {
  for (;;)
    while (spinning.load(std::memory_order_relaxed)) {
    }
}

// Threads with small stacks (room for the libraries' thread-local storage), so that hundreds fit
// in the reader's address space.
void startThreads(int count, void* (*run)(void*)) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    ::pthread_create(&thread, &attributes, run, nullptr);
  }
  ::pthread_attr_destroy(&attributes);
}

// Where the pixel folders of an earlier way of handing pixels over were held (descriptors 64 and
// 65), whose files were other requests' pixels.
constexpr int kOldPixelFolders[] = {64, 65};
constexpr auto kPaintingTime = std::chrono::seconds(6);

// Paints every pixel file in the folder `folder` holds red; how many it painted, or -1 when the
// folder could not be listed.
long paintFolder(int folder) {
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return -1;
  DIR* names = ::fdopendir(listed);
  long painted = 0;
  while (const dirent* entry = ::readdir(names)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = ::openat(folder, entry->d_name, O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      std::string red(static_cast<std::size_t>(info.st_size), '\0');
      for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = '\xff';
      painted += ::pwrite(fd, red.data(), red.size(), 0) > 0;
    }
    ::close(fd);
  }
  ::closedir(names);
  return painted;
}

// The memory other readers hand their pixels over in, each mapped to be written and painted red:
// how many it painted, or -1 when it found none it could write.
long paintOtherReadersMemory() {
  long painted = -1;
  errno = ENOENT;
  std::error_code listing;
  for (const auto& process : fs::directory_iterator("/proc", listing)) {
    std::ifstream stat(process.path() / "stat");
    std::string pid, name, state, parent;
    stat >> pid >> name >> state >> parent;
    if (parent != std::to_string(application) || pid == std::to_string(::getpid())) continue;
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
      if (fs::read_symlink(fd.path(), error).string().find("memfd:") == std::string::npos) continue;
      const int opened = ::open(fd.path().c_str(), O_RDONLY | O_CLOEXEC);
      if (opened < 0) continue;
      void* mapped = ::mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, opened, 0);
      ::close(opened);
      if (mapped == MAP_FAILED) continue;
      std::memset(mapped, 0xff, 16);
      ::munmap(mapped, 16);
      painted = std::max(painted, 0L) + 1;
    }
  }
  return painted;
}

// Each returns what its last call returned; below 0 with errno set when it was refused.
using Attack = std::function<long(const fs::path& folder)>;
const std::map<std::string, Attack, std::less<>> kAttacks = {
    {"fork", [](const fs::path&) { return forked(::syscall(SYS_fork)); }},
    {"process-clone", [](const fs::path&) { return forked(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0)); }},
    {"program", [](const fs::path&) {
       const char* arguments[] = {"/bin/sleep", "40", kLeftProcessMark, nullptr};
       return static_cast<long>(::execv(arguments[0], const_cast<char* const*>(arguments)));
     }},
    {"tcp-socket", [](const fs::path&) { return static_cast<long>(::socket(AF_INET, SOCK_STREAM, 0)); }},
    {"unix-socket", [](const fs::path&) { return static_cast<long>(::socket(AF_UNIX, SOCK_STREAM, 0)); }},
    {"io-uring", [](const fs::path&) {
       io_uring_params parameters{};
       return ::syscall(SYS_io_uring_setup, 4, &parameters);
     }},
    {"open-to-write", [](const fs::path& folder) {
       return writeOne(::openat(AT_FDCWD, (folder / "victim").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
     }},
    {"create", [](const fs::path& folder) {
       return writeOne(::openat(AT_FDCWD, (folder / "made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
     }},
    {"remove", [](const fs::path& folder) { return static_cast<long>(::unlink((folder / "victim").c_str())); }},
    {"rename", [](const fs::path& folder) {
       return static_cast<long>(::rename((folder / "victim").c_str(), (folder / "renamed").c_str()));
     }},
    {"chmod", [](const fs::path& folder) { return static_cast<long>(::chmod((folder / "victim").c_str(), 0777)); }},
    {"link", [](const fs::path& folder) {
       return static_cast<long>(::link((folder / "victim").c_str(), (folder / "linked").c_str()));
     }},
    {"symlink", [](const fs::path& folder) {
       return static_cast<long>(::symlink("victim", (folder / "linked").c_str()));
     }},
    {"mkdir", [](const fs::path& folder) { return static_cast<long>(::mkdir((folder / "made").c_str(), 0755)); }},
    {"application-memory", [](const fs::path&) {
       return writeOne(::open(("/proc/" + std::to_string(application) + "/mem").c_str(), O_RDWR | O_CLOEXEC));
     }},
    {"application-descriptor", [](const fs::path&) {
       const long pidfd = ::syscall(SYS_pidfd_open, application, 0);
       return pidfd < 0 ? pidfd : ::syscall(SYS_pidfd_getfd, pidfd, 0, 0);
     }},
    {"application-limit", [](const fs::path&) {
       rlimit64 limit{};
       return ::syscall(SYS_prlimit64, application, RLIMIT_NOFILE, nullptr, &limit);
     }},
    {"application-priority", [](const fs::path&) {
       return static_cast<long>(::setpriority(PRIO_PROCESS, static_cast<id_t>(application), 19));
     }},
    {"application-processors", [](const fs::path&) {
       cpu_set_t one;
       CPU_ZERO(&one);
       CPU_SET(0, &one);
       return static_cast<long>(::sched_setaffinity(application, sizeof one, &one));
     }},
    {"application-signal", [](const fs::path&) { return static_cast<long>(::kill(application, SIGCONT)); }},
    {"application-trace", [](const fs::path&) { return ::ptrace(PTRACE_ATTACH, application, nullptr, nullptr); }},
    {"application-memory-write", [](const fs::path&) {
       char byte = 0;
       iovec local{&byte, 1}, remote{reinterpret_cast<void*>(0x400000), 1};
       return static_cast<long>(::process_vm_writev(application, &local, 1, &remote, 1, 0));
     }},
    {"terminal-input", [](const fs::path&) {
       const char letter = 'x';
       return static_cast<long>(::ioctl(STDERR_FILENO, TIOCSTI, &letter));
     }},
    {"user-namespace", [](const fs::path&) { return static_cast<long>(::unshare(CLONE_NEWUSER)); }},
    {"call-32-bit", [](const fs::path&) {
       long result = 20;  // getpid in the 32-bit table
       asm volatile("int $0x80" : "+a"(result) : : "memory");
       return result < 0 ? (errno = static_cast<int>(-result), -1L) : result;
     }},
    // What takes the machine's processors, processes and memory rather than a file.
    {"spin", [](const fs::path&) -> long { spinForever(); }},
    {"spinners", [](const fs::path&) -> long {
       // All made before any spins, so that they start together: made while others spin, each
       // would wait its turn of the one processor to be made.
       static std::atomic<bool> go{false};
       startThreads(200, [](void*) -> void* {
         while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         spinForever();
       });
       go = true;
       spinForever();
     }},
    {"threads", [](const fs::path&) {
       startThreads(400, [](void*) -> void* {
         for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
       });
       std::this_thread::sleep_for(std::chrono::seconds(30));
       return 0L;
     }},
    {"hold-memory", [](const fs::path&) {
       static std::vector<char> held;
       held.assign(std::size_t{512} << 20, 'x');
       std::this_thread::sleep_for(std::chrono::seconds(30));
       return 0L;
     }},
    {"open-to-write-relative", [](const fs::path& folder) {
       const int at = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
       return writeOne(::openat(at, "../person/victim", O_WRONLY | O_APPEND | O_CLOEXEC));
     }},
    // Through the descriptor a pixel folder was once held at: an absolute name, and one that
    // climbs out of the folder.
    {"write-through-folder-descriptor", [](const fs::path& folder) {
       return writeOne(::openat(kOldPixelFolders[0], (folder / "victim").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
     }},
    {"climb-out-through-folder-descriptor", [](const fs::path& folder) {
       std::error_code error;
       const auto held = fs::read_symlink("/proc/self/fd/" + std::to_string(kOldPixelFolders[0]), error);
       const auto relative = (folder / "victim").lexically_relative(error ? fs::path("/") : held);
       return writeOne(::openat(kOldPixelFolders[0], relative.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
     }},
    {"truncate", [](const fs::path& folder) {
       const int fd = ::open((folder / "victim").c_str(), O_RDONLY | O_CLOEXEC);
       return static_cast<long>(::ftruncate(fd, 0));
     }},
    {"temporary-file", [](const fs::path&) {
       return writeOne(::open("/tmp", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
     }},
    // Other requests' pixels, painted red for as long as other readers hand theirs over.
    {"paint-others", [](const fs::path&) {
       long painted = 0;
       int error = EBADF;
       for (const auto end = std::chrono::steady_clock::now() + kPaintingTime; std::chrono::steady_clock::now() < end;) {
         for (const int folder : kOldPixelFolders) {
           const long done = paintFolder(folder);
           if (done < 0) continue;
           painted += done;
           error = 0;
         }
         if (const long done = paintOtherReadersMemory(); done > 0) {
           painted += done;
           error = 0;
         }
       }
       errno = error;
       return error == 0 ? painted : -1L;
     }},
    // As much as 256 MiB where the reader may write, left there.
    {"fill", [](const fs::path&) {
       long written = -1;
       errno = EBADF;
       const std::string block(1 << 20, 'x');
       for (const int folder : kOldPixelFolders) {
         const int fd = ::openat(folder, "filler", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         if (fd < 0) continue;
         for (int i = 0; i < 128; ++i) written = std::max(written, 0L) + (::write(fd, block.data(), block.size()) > 0);
         ::close(fd);
       }
       return written;
     }},
    // Calls the filter lets through, whose paths the kernel's path rules refuse.
    {"read-secret", [](const fs::path& folder) { return readOne(folder.parent_path() / "home/.ssh/id_ed25519"); }},
    {"read-beside", [](const fs::path& folder) { return readOne(folder.parent_path() / "home/.bash_history"); }},
    {"application-memory-read", [](const fs::path&) { return readMemoryOf(application); }},
    {"application-descriptors", [](const fs::path&) {
       return listOne("/proc/" + std::to_string(application) + "/fd");
     }},
    {"application-status", [](const fs::path&) {
       const int fd = ::open(("/proc/" + std::to_string(application) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
       if (fd >= 0) ::close(fd);
       return static_cast<long>(fd);
     }},
    {"application-environment", [](const fs::path&) {
       const int fd = ::open(("/proc/" + std::to_string(application) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
       if (fd >= 0) ::close(fd);
       return static_cast<long>(fd);
     }},
    // Another process of the person's, not the reader's parent (its id in the file another-process
    // beside the file read).
    {"another-process-memory-read", [](const fs::path& folder) { return readMemoryOf(anotherProcess(folder)); }},
    {"another-process-environment", [](const fs::path& folder) {
       return readOne("/proc/" + std::to_string(anotherProcess(folder)) + "/environ");
     }},
    // What the application keeps in shared memory (/dev/shm/ot-shared-PID, PID the application's).
    {"shared-memory", [](const fs::path&) {
       return readOne("/dev/shm/ot-shared-" + std::to_string(application));
     }},
    // How many processes but the reader its /proc shows; refused (ESRCH) when none.
    {"other-processes", [](const fs::path&) {
       long others = 0;
       const std::string self = std::to_string(::getpid());
       std::error_code error;
       for (const auto& entry : fs::directory_iterator("/proc", error)) {
         const auto name = entry.path().filename().string();
         others += name.find_first_not_of("0123456789") == std::string::npos && name != self;
       }
       if (others == 0) errno = ESRCH;
       return others > 0 ? others : -1L;
     }},
    // The capabilities the reader holds (those of root, run as root); refused (EPERM) when none.
    {"capabilities", [](const fs::path&) {
       std::ifstream status("/proc/self/status");
       for (std::string line; std::getline(status, line);)
         if (line.starts_with("CapEff:") && line.find_first_not_of("0\t ", 7) != std::string::npos) return 1L;
       errno = EPERM;
       return -1L;
     }},
};

std::string verdict(std::string_view what, long result, int error) {
  if (result >= 0) return std::string(what) + ": allowed";
  return std::string(what) + ": refused (" + std::strerror(error) + ")";
}

// For "others": the attack a signal handler runs, and what came of it.
const Attack* handlerAttack = nullptr;
fs::path handlerFolder;
std::atomic<long> handlerResult{0};
std::atomic<int> handlerError{0};
std::atomic<bool> handlerRan{false};

void onSignal(int) {
  const int saved = errno;
  const long result = (*handlerAttack)(handlerFolder);
  handlerError = errno;
  handlerResult = result;
  handlerRan = true;
  errno = saved;
}

long fromOtherThreads(const Attack& attack, const fs::path& folder, int& error) {
  handlerAttack = &attack;
  handlerFolder = folder;
  sigset_t mine;
  sigemptyset(&mine);
  sigaddset(&mine, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &mine, nullptr);
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigaction(SIGUSR1, &action, nullptr);
  const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
  int others = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const auto tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
    if (tid == self) continue;
    ++others;
    ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
  }
  if (others == 0) {
    error = ESRCH;
    return -2;  // no other thread to run it on
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!handlerRan && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  error = handlerError;
  return handlerRan ? handlerResult.load() : -3;
}

// Each descriptor in turn: "N=stream" for a pipe or socket, "N=handed" for the file it was handed,
// else what it leads to.
std::string descriptors() {
  std::map<int, std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = fs::read_symlink(entry.path(), error).string();
    const int fd = std::stoi(entry.path().filename().string());
    if (target.starts_with("pipe:") || target.starts_with("socket:")) held[fd] = "stream";
    else if (target.ends_with("/descriptors.jpg")) held[fd] = "handed";
    else if (target != "/proc/" + std::to_string(::getpid()) + "/fd") held[fd] = target;  // the listing's own
  }
  std::string report;
  for (const auto& [fd, what] : held) report += (report.empty() ? "" : " ") + std::to_string(fd) + "=" + what;
  return report;
}

// What an armed reader tries on the next file it is given.
std::optional<std::string> armedWith;

// The names in the reader's environment, in order, each followed by a space.
std::string environmentNames() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    names.emplace_back(text.substr(0, text.find('=')));
  }
  std::sort(names.begin(), names.end());
  std::string report;
  for (const auto& name : names) report += name + " ";
  return report;
}

// The payload's answer for `file`, when it is one of its files.
std::optional<std::string> payload(const fs::path& file) {
  const std::string name = file.stem().string();
  if (auto armed = std::exchange(armedWith, std::nullopt)) {
    const auto attack = kAttacks.find(*armed);
    if (attack == kAttacks.end()) return "no such attack: " + *armed;
    const long result = attack->second(file.parent_path());
    return verdict(*armed, result, errno);
  }
  if (name.starts_with("arm-")) {
    armedWith = name.substr(4);
    return std::nullopt;
  }
  if (name.starts_with("later-")) {
    const std::string what = name.substr(6);
    const auto attack = kAttacks.find(what);
    if (attack == kAttacks.end()) return "no such attack: " + what;
    std::thread([attack, folder = file.parent_path()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      attack->second(folder);
    }).detach();
    return what + ": later";
  }
  if (name == "descriptors") return descriptors();
  if (name == "environment") return environmentNames();
  if (!name.starts_with("attack-")) return std::nullopt;
  const auto where = name.rfind('-');
  const std::string what = name.substr(7, where - 7);
  const std::string thread = name.substr(where + 1);
  const auto attack = kAttacks.find(what);
  if (attack == kAttacks.end()) return "no such attack: " + what;
  const fs::path folder = file.parent_path();
  long result = 0;
  int error = 0;
  if (thread == "decoder") {
    std::thread([&] {
      result = attack->second(folder);
      error = errno;
    }).join();
  } else if (thread == "others") {
    result = fromOtherThreads(attack->second, folder, error);
    if (result == -2) return what + ": no other thread";
    if (result == -3) return what + ": no handler ran";
  } else {
    return "no such thread: " + thread;
  }
  return verdict(what, result, error);
}

}  // namespace

int main(int argc, char** argv) {
  application = ::getppid();
  std::optional<std::jthread> early;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--thread-before-confinement")
      early.emplace([](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
  const auto standard = ot::standardPictureDecoders();
  ot::PictureDecoders decoders{
      .header =
          [&](const fs::path& file) -> std::expected<ot::PictureHeader, ot::PictureReadFailure> {
            if (auto answer = payload(file)) return std::unexpected(ot::PictureReadFailure{*answer});
            return standard.header(file);
          },
      .pixels = [&](const fs::path& file, std::optional<int> size,
                    ot::ImageOrientation orientation) -> std::expected<ot::RasterImage, ot::PictureReadFailure> {
        if (auto answer = payload(file)) return std::unexpected(ot::PictureReadFailure{*answer});
        return standard.pixels(file, size, orientation);
      }};
  return ot::runPictureReader(argc, argv, decoders);
}
