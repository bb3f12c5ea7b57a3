#pragma once
// The OpenCL device the engine computes on: device choice, context, the one in-order queue,
// device limits and the kernel cache.
//
// Choice: the first GPU device of any platform, else the first CPU device (PoCL on machines
// without a GPU). All work is queued in program order on one in-order queue, so a later kernel
// sees the results of earlier ones without host synchronisation; the host waits only at
// read-backs (which are blocking) and at `finish`.
//
// Thread safety: every member may be called from any thread. Enqueueing is thread-safe in
// OpenCL; kernel objects are per thread (see kernel.h).

#include <CL/cl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/gpu/command_profile.h"
#include "engine/gpu/error.h"

namespace vrenna::gpu {

class KernelCache;

struct DeviceLimits {
  std::uint64_t max_allocation_bytes = 0;  // largest single buffer
  std::uint64_t global_memory_bytes = 0;
  std::uint64_t local_memory_bytes = 0;    // work-group (shared) memory per work-group
  std::uint32_t max_work_group_size = 0;   // invocations per work-group
  std::array<std::uint32_t, 3> max_work_item_sizes{};
  std::uint32_t compute_units = 0;
  // Whether the device adds floats atomically in global memory itself (cl_ext_float_atomics).
  // Without it the kernels add with a compare-and-swap loop (engine/gpu/kernels/vrenna/atomics.clh).
  bool float_atomic_add = false;
};

struct DeviceInfo {
  std::string name;            // "pthread-skylake-avx512-AMD EPYC"
  std::string vendor;
  std::string platform_name;   // "Portable Computing Language"
  std::string driver_version;
  std::string device_version;  // "OpenCL 3.0 PoCL ..."
  std::string backend = "OpenCL";
  bool is_gpu = false;
  bool unified_memory = false;  // host and device share memory (CPU devices, integrated GPUs)
  DeviceLimits limits;
};

struct DeviceOptions {
  // Submit queued work (clFlush) every this many enqueued commands; 0 leaves it to the driver.
  // This is the engine's "compute task limit".
  std::uint32_t flush_every = 0;
  // false compiles the compare-and-swap float add even where the device reports atomic floats.
  bool hardware_float_atomics = true;
};

class Device : public std::enable_shared_from_this<Device> {
 public:
  // Chooses and opens a device. Fails when OpenCL reports no GPU or CPU device.
  static std::expected<std::shared_ptr<Device>, Error> create(const DeviceOptions& options = {});

  // The process-wide device, created with default options on first use. Aborts with a fixed
  // message when no device exists: the engine cannot do anything without one.
  static std::shared_ptr<Device> shared();

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceInfo& info() const { return info_; }
  const DeviceLimits& limits() const { return info_.limits; }
  // Whether kernels are compiled for the hardware float add (VRENNA_FLOAT_ATOMICS = 1).
  bool uses_hardware_float_atomics() const { return hardware_float_atomics_; }

  cl_context context() const { return context_; }
  cl_device_id device_id() const { return device_; }
  cl_command_queue queue() const { return queue_; }

  // Submits queued commands without waiting.
  void flush();
  // Waits until every queued command has finished.
  void finish();

  void set_flush_every(std::uint32_t commands) { flush_every_.store(commands); }
  // Where a command's event goes when the command profile is on (see command_profile.h), else
  // nullptr: pass it as the command's event and then `note_command` it.
  cl_event* command_event(cl_event& slot) { return command_profile_ ? &slot : nullptr; }
  void note_command(std::string name, cl_event event) {
    if (command_profile_ && event) command_profile_->add(std::move(name), event);
  }
  // The same for an event the caller keeps using: the profile takes a reference of its own.
  void note_shared_command(std::string name, cl_event event) {
    if (!command_profile_ || !event) return;
    clRetainEvent(event);
    command_profile_->add(std::move(name), event);
  }
  // Called after every enqueued command; flushes every `flush_every` commands.
  void note_enqueued();

  // The compiled kernel programs of this device (compiled once per identity, kept for its life).
  KernelCache& kernels() { return *kernels_; }

  // Bytes held by live buffers of this device (requested sizes).
  std::uint64_t allocated_bytes() const { return allocated_bytes_.load(); }
  void add_allocated(std::int64_t delta) { allocated_bytes_.fetch_add(static_cast<std::uint64_t>(delta)); }

  // Released buffers are kept for reuse: a fresh allocation costs a page fault per page on first
  // use (on CPU devices more than the kernel that fills it), and training allocates the same
  // sizes every step. Sizes are rounded up to one of four classes per power of two.
  std::uint64_t cached_bytes() const;
  // At most this many bytes stay cached (default 1 GiB); 0 caches nothing.
  void set_buffer_cache_limit(std::uint64_t bytes);
  // Releases every cached buffer.
  void trim_buffer_cache();
  // Used by Buffer: a cached memory object of exactly `class_bytes`, or nullptr.
  cl_mem take_cached_buffer(std::size_t class_bytes);
  // Used by Buffer: keeps `mem` for reuse, or releases it when the cache is full.
  void return_buffer(cl_mem mem, std::size_t class_bytes);

 private:
  Device() = default;

  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  DeviceInfo info_;
  bool hardware_float_atomics_ = false;
  std::unique_ptr<KernelCache> kernels_;
  std::unique_ptr<CommandProfile> command_profile_;
  std::atomic<std::uint32_t> flush_every_{0};
  std::atomic<std::uint64_t> enqueued_{0};
  std::atomic<std::uint64_t> allocated_bytes_{0};
  mutable std::mutex cache_mutex_;
  std::multimap<std::size_t, cl_mem> cached_;  // by class size
  std::uint64_t cached_bytes_ = 0;
  std::uint64_t cache_limit_ = std::uint64_t{1} << 30;
};

// Aborts with "<what>: <status name> (<status>)" unless `status` is CL_SUCCESS.
void check_cl(cl_int status, const char* what);

}  // namespace vrenna::gpu
