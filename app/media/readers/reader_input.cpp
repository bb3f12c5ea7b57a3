/*
 * Turns a byte stream into lines and queues the descriptors that ride along with it. next() reads
 * through receive(), which queues descriptors before next() appends the bytes, so those that came
 * with a line's bytes can be taken once the line is returned. Descriptors not taken are closed
 * with the object.
 */
#include "app/media/readers/reader_input.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ot {

namespace {

// What one read takes: a few descriptors at most come with one line.
constexpr int kMostDescriptorsAtOnce = 4;

}  // namespace

ReaderInput::~ReaderInput() {
  for (const int fd : descriptors_) ::close(fd);
}

// A chunk with one line and half of the next returns the first and leaves the half in buffer_ for
// a later call.
std::optional<std::string> ReaderInput::next() {
  for (;;) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const auto got = receive(chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

int ReaderInput::takeDescriptor() {
  if (descriptors_.empty()) return -1;
  const int fd = descriptors_.front();
  descriptors_.pop_front();
  return fd;
}

// Looks in buffer_ first, since poll() sees only bytes not yet read and one read may have brought
// several lines.
bool ReaderInput::hasInput(std::chrono::milliseconds wait) {
  if (buffer_.find('\n') != std::string::npos) return true;
  pollfd waiting{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&waiting, 1, static_cast<int>(wait.count())) != 0;
}

long ReaderInput::receive(char* into, std::size_t size) {
  if (!socket_) return ::read(fd_, into, size);
  iovec bytes{into, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptorsAtOnce)];
  msghdr message{};
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const auto got = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
  if (got < 0 && errno == ENOTSOCK) {
    // The failed recvmsg() took no bytes, so the read below loses nothing, and later calls go
    // straight to read().
    socket_ = false;  // a pipe (a person running the reader by hand): lines alone
    return ::read(fd_, into, size);
  }
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    // With two descriptors on 64-bit Linux: (24 - 16) / 4 = 2.
    const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
      descriptors_.push_back(fd);
    }
  }
  return got;
}

}  // namespace ot
