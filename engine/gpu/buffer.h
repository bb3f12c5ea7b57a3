#pragma once
// Device buffers: shared handles to OpenCL memory objects. Released memory is kept by the device
// for reuse (Device::set_buffer_cache_limit), so a new buffer's contents are undefined. Like a shared pointer, a const
// handle still reaches mutable device memory: constness is the handle's, not the contents'.
//
// A buffer always holds at least one element (an OpenCL buffer of size 0 does not exist), so a
// kernel can be given a buffer for an empty tensor and simply not touch it. Copies of a Buffer
// share the memory; it is released with the last copy. Host transfers are blocking and queued in
// order with the kernels: an upload is seen by every later kernel, a download waits for every
// earlier one.

#include <CL/cl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/gpu/device.h"
#include "engine/gpu/error.h"

namespace vrenna::gpu {

// The completion of one queued command, to wait for it alone while the commands queued after it
// run on. Waits (at the latest) when destroyed.
class Completion {
 public:
  explicit Completion(cl_event event) : event_(event) {}
  ~Completion();
  Completion(Completion&& other) noexcept : event_(std::exchange(other.event_, nullptr)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  Completion& operator=(Completion&&) = delete;
  void wait();
  // Waits like wait(), but hands a failure back instead of ending the process, for a caller with
  // its own message: true when the transfer completed.
  [[nodiscard]] bool wait_succeeded();

 private:
  cl_event event_ = nullptr;
};

class Buffer {
 public:
  Buffer() = default;  // an empty handle; kernels refuse it

  // A buffer of `bytes` bytes (at least 4), contents undefined. Fails when the device refuses
  // the allocation, with a message that names the size.
  static std::expected<Buffer, Error> try_create(const std::shared_ptr<Device>& device,
                                                 std::size_t bytes);
  // As try_create, aborting with its message on failure.
  static Buffer create(const std::shared_ptr<Device>& device, std::size_t bytes);

  // A buffer for `count` elements of T (at least one), contents undefined.
  template <class T>
  static Buffer of(const std::shared_ptr<Device>& device, std::size_t count) {
    return create(device, std::max<std::size_t>(count, 1) * sizeof(T));
  }
  // A buffer holding a copy of `data` (one undefined element when `data` is empty).
  template <class T>
  static Buffer from(const std::shared_ptr<Device>& device, std::span<const T> data) {
    Buffer buffer = of<T>(device, data.size());
    buffer.upload(data);
    return buffer;
  }
  template <class T>
  static Buffer from(const std::shared_ptr<Device>& device, const std::vector<T>& data) {
    return from(device, std::span<const T>(data));
  }

  explicit operator bool() const { return state_ != nullptr; }
  cl_mem handle() const { return state_ ? state_->mem : nullptr; }
  std::size_t size_bytes() const { return state_ ? state_->bytes : 0; }
  const std::shared_ptr<Device>& device() const { return state_->device; }
  // Whether both handles share one memory object.
  bool same_as(const Buffer& other) const { return state_ == other.state_; }

  // Host -> device at `offset` bytes. Aborts when the range lies outside the buffer.
  void upload_bytes(const void* data, std::size_t bytes, std::size_t offset = 0) const;
  template <class T>
  void upload(std::span<const T> data, std::size_t first_element = 0) const {
    static_assert(std::is_trivially_copyable_v<T>);
    upload_bytes(data.data(), data.size_bytes(), first_element * sizeof(T));
  }
  template <class T>
  void upload(const std::vector<T>& data, std::size_t first_element = 0) const {
    upload(std::span<const T>(data), first_element);
  }

  // As upload_bytes, queued without waiting for the queue to drain: `keep_alive` owns the host
  // data and is released (on a driver thread) once the transfer has run. A blocking upload waits
  // for every earlier command, which leaves the device idle while the host prepares what follows.
  void upload_bytes_queued(const void* data, std::size_t bytes, std::shared_ptr<const void> keep_alive,
                           std::size_t offset = 0) const;

  // Device -> host, blocking until every earlier command has finished.
  void download_bytes(void* out, std::size_t bytes, std::size_t offset = 0) const;
  // Device -> host, queued without waiting: `out` must stay valid until a later blocking download
  // (or Device::finish) has returned, which the queue's order makes wait for this one too. Two
  // values read together so cost one wait instead of two.
  void download_bytes_queued(void* out, std::size_t bytes, std::size_t offset = 0) const;
  // As download_bytes_queued, with the download's completion: a caller can queue work that does
  // not need the value before it waits, so the device runs that work while the host wakes.
  [[nodiscard]] Completion download_bytes_awaitable(void* out, std::size_t bytes, std::size_t offset = 0) const;
  template <class T>
  std::vector<T> download(std::size_t count, std::size_t first_element = 0) const {
    static_assert(std::is_trivially_copyable_v<T>);
    std::vector<T> out(count);
    download_bytes(out.data(), count * sizeof(T), first_element * sizeof(T));
    return out;
  }
  // Every whole element of the buffer.
  template <class T>
  std::vector<T> download() const {
    return download<T>(size_bytes() / sizeof(T));
  }

  // Sets `count` elements from `first_element` on to `value` (queued, not waited for).
  template <class T>
  void fill(const T& value, std::size_t first_element, std::size_t count) const {
    static_assert(std::is_trivially_copyable_v<T>);
    fill_pattern(&value, sizeof(T), first_element * sizeof(T), count * sizeof(T));
  }
  // Sets every byte to zero (queued).
  void fill_zero() const {
    std::uint32_t zero = 0;
    fill_pattern(&zero, 1, 0, size_bytes());
  }

  // Queues a device copy of `bytes` bytes from `source` (at source_offset) into this buffer.
  void copy_from(const Buffer& source, std::size_t bytes, std::size_t source_offset = 0,
                 std::size_t offset = 0) const;

 private:
  struct State {
    cl_mem mem = nullptr;
    std::size_t bytes = 0;        // as requested (at least 4)
    std::size_t class_bytes = 0;  // as allocated
    std::shared_ptr<Device> device;
    ~State();
  };
  void fill_pattern(const void* pattern, std::size_t pattern_bytes, std::size_t offset,
                    std::size_t bytes) const;
  void check_range(std::size_t offset, std::size_t bytes, const char* what) const;

  std::shared_ptr<State> state_;
};

}  // namespace vrenna::gpu
