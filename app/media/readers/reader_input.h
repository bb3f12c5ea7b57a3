#pragma once
// A reader's stdin: the application's lines, buffered, and the descriptors the application sends
// with them (stdin is a socket): a request's file, a handover's memory. They come in the order of
// the lines that name them, and each is taken once, for its line.
#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace ot {

class ReaderInput {
 public:
  explicit ReaderInput(int fd) : fd_(fd) {}
  ~ReaderInput();
  ReaderInput(const ReaderInput&) = delete;
  ReaderInput& operator=(const ReaderInput&) = delete;

  // The next line, without its line break; nothing at end of input.
  std::optional<std::string> next();
  // The next descriptor that came with the lines (the caller's to close), or -1 when none did.
  int takeDescriptor();
  // Whether a line, or the input's end, is there to be read, or comes within `wait`.
  bool hasInput(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

 private:
  long receive(char* into, std::size_t size);

  int fd_;
  bool socket_ = true;
  std::string buffer_;
  std::deque<int> descriptors_;
};

}  // namespace ot
