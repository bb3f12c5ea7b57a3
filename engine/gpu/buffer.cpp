/*
 * Allocates OpenCL buffers, reuses their memory through the device's cache, and moves data over
 * the device's queue. A buffer's state returns its memory to the device when destroyed. Transfers
 * check their range against the size asked for, not the larger size allocated, and then skip empty
 * requests. Blocking transfers are done with the host memory on return; for queued ones it must
 * stay valid until the command has run.
 */
#include "engine/gpu/buffer.h"

#include <fmt/format.h>

#include <bit>

#include "engine/core/fatal.h"

namespace vrenna::gpu {

namespace {
// The allocation size for a request: four classes per power of two (at most 25% more), so that
// nearby sizes share cached buffers.
std::size_t size_class(std::size_t bytes) {
  // The floor also keeps the step below from becoming 0, which it would for sizes under 4.
  if (bytes <= 256) return 256;
  // For 1100 bytes the power of two is 1024 and the step 256, so the result is 1280; 1000 bytes
  // have a step of 128 and give 1024.
  std::size_t step = std::bit_floor(bytes) / 4;
  return (bytes + step - 1) / step * step;
}
}  // namespace

// Must mirror try_create: the memory goes back under the class size it was looked up by, while the
// count drops by the requested size that was added.
Buffer::State::~State() {
  if (mem) {
    device->return_buffer(mem, class_bytes);
    device->add_allocated(-static_cast<std::int64_t>(bytes));
  }
}

std::expected<Buffer, Error> Buffer::try_create(const std::shared_ptr<Device>& device,
                                                std::size_t bytes) {
  // OpenCL refuses a buffer of size 0, so an empty request gets 4 bytes.
  bytes = std::max<std::size_t>(bytes, 4);
  if (bytes > device->limits().max_allocation_bytes)
    return std::unexpected(Error{CL_INVALID_BUFFER_SIZE,
                                 fmt::format("A buffer of {} bytes exceeds the device's largest "
                                             "allocation of {} bytes",
                                             bytes, device->limits().max_allocation_bytes)});
  // Rounding up can pass the device's limit even though the request fits, hence the cap.
  std::size_t class_bytes = std::min<std::size_t>(size_class(bytes), device->limits().max_allocation_bytes);
  cl_mem mem = device->take_cached_buffer(class_bytes);
  if (mem == nullptr) {
    cl_int status = CL_SUCCESS;
    mem = clCreateBuffer(device->context(), CL_MEM_READ_WRITE, class_bytes, nullptr, &status);
    // Retried only if the cache held something to free; otherwise a second attempt would have
    // nothing more to work with.
    if (status != CL_SUCCESS && device->cached_bytes() > 0) {
      // Memory held for reuse may be what is missing.
      device->trim_buffer_cache();
      mem = clCreateBuffer(device->context(), CL_MEM_READ_WRITE, class_bytes, nullptr, &status);
    }
    if (status != CL_SUCCESS)
      return std::unexpected(cl_error(status, fmt::format("clCreateBuffer of {} bytes", bytes)));
  }
  Buffer buffer;
  buffer.state_ = std::make_shared<State>();
  buffer.state_->mem = mem;
  buffer.state_->bytes = bytes;
  buffer.state_->class_bytes = class_bytes;
  buffer.state_->device = device;
  device->add_allocated(static_cast<std::int64_t>(bytes));
  return buffer;
}

Buffer Buffer::create(const std::shared_ptr<Device>& device, std::size_t bytes) {
  auto buffer = try_create(device, bytes);
  // Relies on core::fatal not returning, since after a failure there is no buffer to move out.
  if (!buffer) core::fatal(buffer.error().message);
  return std::move(*buffer);
}

void Buffer::check_range(std::size_t offset, std::size_t bytes, const char* what) const {
  if (!state_) core::fatal(fmt::format("{} on an empty buffer", what));
  // Subtracting avoids the overflow that offset + bytes could have. With 100 bytes, 8 at offset 96
  // fail because 4 remain, while 0 bytes at offset 100 pass.
  if (offset > state_->bytes || bytes > state_->bytes - offset)
    core::fatal(fmt::format("{} of {} bytes at offset {} outside a buffer of {} bytes", what, bytes,
                            offset, state_->bytes));
}

// The write blocks, so the caller may reuse or free the data as soon as this returns.
void Buffer::upload_bytes(const void* data, std::size_t bytes, std::size_t offset) const {
  check_range(offset, bytes, "Upload");
  if (bytes == 0) return;
  cl_event profiled = nullptr;
  check_cl(clEnqueueWriteBuffer(device()->queue(), state_->mem, CL_TRUE, offset, bytes, data, 0, nullptr,
                                device()->command_event(profiled)),
           "clEnqueueWriteBuffer");
  device()->note_command("write (waited for)", profiled);
  device()->note_enqueued();
}

// Returns before the data has been read, so keep_alive must own the memory behind it.
void Buffer::upload_bytes_queued(const void* data, std::size_t bytes, std::shared_ptr<const void> keep_alive,
                                 std::size_t offset) const {
  check_range(offset, bytes, "Upload");
  if (bytes == 0) return;
  cl_event done = nullptr;
  check_cl(clEnqueueWriteBuffer(device()->queue(), state_->mem, CL_FALSE, offset, bytes, data, 0, nullptr, &done),
           "clEnqueueWriteBuffer");
  device()->note_enqueued();
  device()->note_shared_command("write (queued)", done);
  // Lives on the heap because it has to outlast this call; the callback deletes it. OpenCL may run
  // that callback on a thread of its own, so the last owner's destructor may run there too.
  auto* held = new std::shared_ptr<const void>(std::move(keep_alive));
  // Called once the write has run, or has failed: either way the driver no longer reads `data`.
  const auto release = [](cl_event, cl_int, void* user) { delete static_cast<std::shared_ptr<const void>*>(user); };
  if (clSetEventCallback(done, CL_COMPLETE, release, held) != CL_SUCCESS) {
    // Without a callback the data must outlive the write here and now.
    check_cl(clWaitForEvents(1, &done), "clWaitForEvents");
    delete held;
  }
  // Drops this function's own reference, after its last use here.
  clReleaseEvent(done);
}

// Returns before the bytes arrive: the destination must stay valid and unread until the queue has
// been waited for.
void Buffer::download_bytes_queued(void* out, std::size_t bytes, std::size_t offset) const {
  check_range(offset, bytes, "Download");
  if (bytes == 0) return;
  cl_event profiled = nullptr;
  check_cl(clEnqueueReadBuffer(device()->queue(), state_->mem, CL_FALSE, offset, bytes, out, 0, nullptr,
                               device()->command_event(profiled)),
           "clEnqueueReadBuffer");
  device()->note_command("read (queued)", profiled);
  device()->note_enqueued();
}

// Dropping a Completion still waits, so destroy it before the destination memory, or the read
// could land in freed memory.
Completion::~Completion() { wait(); }

void Completion::wait() {
  if (event_ == nullptr) return;
  const cl_int status = clWaitForEvents(1, &event_);
  clReleaseEvent(event_);
  // Cleared before the status is checked, so the released event is not used again and a second
  // wait returns at once.
  event_ = nullptr;
  check_cl(status, "clWaitForEvents");
}

// Like wait, but hands a failure back as false. The event is used up, so a later call returns true
// whatever the first one returned.
bool Completion::wait_succeeded() {
  if (event_ == nullptr) return true;
  const cl_int status = clWaitForEvents(1, &event_);
  clReleaseEvent(event_);
  event_ = nullptr;
  return status == CL_SUCCESS;
}

Completion Buffer::download_bytes_awaitable(void* out, std::size_t bytes, std::size_t offset) const {
  check_range(offset, bytes, "Download");
  // With no event there is nothing to wait for, and both waits return at once.
  if (bytes == 0) return Completion(nullptr);
  cl_event done = nullptr;
  check_cl(clEnqueueReadBuffer(device()->queue(), state_->mem, CL_FALSE, offset, bytes, out, 0, nullptr, &done),
           "clEnqueueReadBuffer");
  device()->note_enqueued();
  device()->note_shared_command("read (awaited)", done);
  // Submitted now, so the read runs as soon as the commands before it have.
  device()->flush();
  // The Completion takes over the event reference and releases it after waiting.
  return Completion(done);
}

void Buffer::download_bytes(void* out, std::size_t bytes, std::size_t offset) const {
  check_range(offset, bytes, "Download");
  if (bytes == 0) return;
  cl_event profiled = nullptr;
  check_cl(clEnqueueReadBuffer(device()->queue(), state_->mem, CL_TRUE, offset, bytes, out, 0, nullptr,
                               device()->command_event(profiled)),
           "clEnqueueReadBuffer");
  device()->note_command("read (waited for)", profiled);
}

// OpenCL copies the pattern during the call, so it may be a local. The offset and size must be
// multiples of the pattern size; that is not tested here, and a violation surfaces through
// check_cl.
void Buffer::fill_pattern(const void* pattern, std::size_t pattern_bytes, std::size_t offset,
                          std::size_t bytes) const {
  check_range(offset, bytes, "Fill");
  if (bytes == 0) return;
  cl_event profiled = nullptr;
  check_cl(clEnqueueFillBuffer(device()->queue(), state_->mem, pattern, pattern_bytes, offset, bytes, 0, nullptr,
                               device()->command_event(profiled)),
           "clEnqueueFillBuffer");
  device()->note_command("fill", profiled);
  device()->note_enqueued();
}

// Runs on the target's queue, so both buffers must belong to the same OpenCL context. Within one
// buffer the two ranges must not overlap, which OpenCL rejects.
void Buffer::copy_from(const Buffer& source, std::size_t bytes, std::size_t source_offset,
                       std::size_t offset) const {
  source.check_range(source_offset, bytes, "Copy source");
  check_range(offset, bytes, "Copy target");
  if (bytes == 0) return;
  cl_event profiled = nullptr;
  check_cl(clEnqueueCopyBuffer(device()->queue(), source.handle(), state_->mem, source_offset, offset, bytes, 0,
                               nullptr, device()->command_event(profiled)),
           "clEnqueueCopyBuffer");
  device()->note_command("copy", profiled);
  device()->note_enqueued();
}

}  // namespace vrenna::gpu
