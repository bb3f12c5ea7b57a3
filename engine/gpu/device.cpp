/*
 * Opens an OpenCL device and owns what hangs on it: context, queue, kernel cache, optional command
 * profile and a cache of released memory objects. Device::create() fills these in order and
 * returns early on an error, so the destructor copes with a half-built object. The queue is opened
 * with profiling enabled, which the command profile needs for its time stamps. Released buffers
 * pass through return_buffer() and take_cached_buffer(), which share one mutex and byte count,
 * while note_enqueued() decides with atomics alone when to flush.
 */
#include "engine/gpu/device.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"

namespace vrenna::gpu {
namespace {

// cl_ext_float_atomics, not in the 1.2 headers.
constexpr cl_device_info kSingleFpAtomicCapabilities = 0x4231;
constexpr cl_bitfield kGlobalFpAtomicAdd = 1 << 1;

// A text property through clGetDeviceInfo or clGetPlatformInfo (size query, then the text).
template <class Handle, class Info, class Getter>
std::string info_string(Getter get, Handle handle, Info what) {
  std::size_t size = 0;
  if (get(handle, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
  // The reported size counts the terminating null, which is stripped below.
  std::string text(size, '\0');
  if (get(handle, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string device_string(cl_device_id device, cl_device_info what) {
  return info_string(clGetDeviceInfo, device, what);
}

std::string platform_string(cl_platform_id platform, cl_platform_info what) {
  return info_string(clGetPlatformInfo, platform, what);
}

template <class T>
T device_value(cl_device_id device, cl_device_info what) {
  // The status is not looked at: a property the driver rejects keeps its zero, so a failed cl_bool
  // query reads as false.
  T value{};
  clGetDeviceInfo(device, what, sizeof(T), &value, nullptr);
  return value;
}

// Matches whole space-separated words: a longer name that merely begins with `name` is passed over
// and the search goes on behind it.
bool has_extension(const std::string& extensions, std::string_view name) {
  std::size_t pos = 0;
  while ((pos = extensions.find(name, pos)) != std::string::npos) {
    bool starts = pos == 0 || extensions[pos - 1] == ' ';
    std::size_t end = pos + name.size();
    bool ends = end == extensions.size() || extensions[end] == ' ';
    if (starts && ends) return true;
    pos = end;
  }
  return false;
}

// "OpenCL C 2.0 ..." -> 200
int opencl_c_version(cl_device_id device) {
  std::string text = device_string(device, CL_DEVICE_OPENCL_C_VERSION);
  int major = 0, minor = 0;
  // "OpenCL C 1.2" gives 120; text in another form gives 0, which keeps the hardware float add
  // off.
  if (std::sscanf(text.c_str(), "OpenCL C %d.%d", &major, &minor) != 2) return 0;
  return major * 100 + minor * 10;
}

// The first device of `type` on any platform.
std::optional<std::pair<cl_platform_id, cl_device_id>> find_device(
    const std::vector<cl_platform_id>& platforms, cl_device_type type) {
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) continue;
    std::vector<cl_device_id> devices(count);
    if (clGetDeviceIDs(platform, type, count, devices.data(), nullptr) != CL_SUCCESS) continue;
    for (cl_device_id device : devices)
      if (device_value<cl_bool>(device, CL_DEVICE_AVAILABLE) &&
          device_value<cl_bool>(device, CL_DEVICE_COMPILER_AVAILABLE))
        return std::pair{platform, device};
  }
  return std::nullopt;
}

}  // namespace

void check_cl(cl_int status, const char* what) {
  if (status != CL_SUCCESS) [[unlikely]]
    core::fatal(cl_error(status, what).message);
}

std::expected<std::shared_ptr<Device>, Error> Device::create(const DeviceOptions& options) {
  cl_uint platform_count = 0;
  cl_int status = clGetPlatformIDs(0, nullptr, &platform_count);
  if (status == -1001 || platform_count == 0)  // CL_PLATFORM_NOT_FOUND_KHR: no ICD installed
    return std::unexpected(Error{status, "No OpenCL platform found (is an OpenCL driver such as "
                                         "pocl-opencl-icd installed?)"});
  if (status != CL_SUCCESS) return std::unexpected(cl_error(status, "clGetPlatformIDs"));
  std::vector<cl_platform_id> platforms(platform_count);
  status = clGetPlatformIDs(platform_count, platforms.data(), nullptr);
  if (status != CL_SUCCESS) return std::unexpected(cl_error(status, "clGetPlatformIDs"));

  // Every platform is searched for a GPU before any is searched for a CPU, so a GPU on the last
  // platform beats a CPU on the first.
  bool is_gpu = true;
  auto found = find_device(platforms, CL_DEVICE_TYPE_GPU);
  if (!found) {
    is_gpu = false;
    found = find_device(platforms, CL_DEVICE_TYPE_CPU);
  }
  if (!found) return std::unexpected(Error{0, "No OpenCL GPU or CPU device found"});

  // The constructor is private, so make_shared cannot reach it. From here on an early return
  // destroys the device and releases what was already opened.
  std::shared_ptr<Device> device(new Device());
  device->platform_ = found->first;
  device->device_ = found->second;
  cl_device_id id = device->device_;

  cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(device->platform_), 0};
  device->context_ = clCreateContext(properties, 1, &id, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) return std::unexpected(cl_error(status, "clCreateContext"));
  // clCreateCommandQueue is deprecated in 2.0 but is the call every 1.2 platform has.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  device->queue_ = clCreateCommandQueue(device->context_, id, CL_QUEUE_PROFILING_ENABLE, &status);
#pragma GCC diagnostic pop
  if (status != CL_SUCCESS) return std::unexpected(cl_error(status, "clCreateCommandQueue"));

  DeviceInfo& info = device->info_;
  info.name = device_string(id, CL_DEVICE_NAME);
  info.vendor = device_string(id, CL_DEVICE_VENDOR);
  info.platform_name = platform_string(device->platform_, CL_PLATFORM_NAME);
  info.driver_version = device_string(id, CL_DRIVER_VERSION);
  info.device_version = device_string(id, CL_DEVICE_VERSION);
  info.is_gpu = is_gpu;
  info.unified_memory = device_value<cl_bool>(id, CL_DEVICE_HOST_UNIFIED_MEMORY) != 0;
  DeviceLimits& limits = info.limits;
  limits.max_allocation_bytes = device_value<cl_ulong>(id, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
  limits.global_memory_bytes = device_value<cl_ulong>(id, CL_DEVICE_GLOBAL_MEM_SIZE);
  limits.local_memory_bytes = device_value<cl_ulong>(id, CL_DEVICE_LOCAL_MEM_SIZE);
  limits.max_work_group_size =
      static_cast<std::uint32_t>(device_value<std::size_t>(id, CL_DEVICE_MAX_WORK_GROUP_SIZE));
  std::size_t item_sizes[3] = {0, 0, 0};
  clGetDeviceInfo(id, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof item_sizes, item_sizes, nullptr);
  for (int i = 0; i < 3; ++i)
    limits.max_work_item_sizes[i] = static_cast<std::uint32_t>(item_sizes[i]);
  limits.compute_units = device_value<cl_uint>(id, CL_DEVICE_MAX_COMPUTE_UNITS);
  std::string extensions = device_string(id, CL_DEVICE_EXTENSIONS);
  if (has_extension(extensions, "cl_ext_float_atomics")) {
    cl_bitfield caps = 0;
    if (clGetDeviceInfo(id, kSingleFpAtomicCapabilities, sizeof caps, &caps, nullptr) ==
        CL_SUCCESS)
      limits.float_atomic_add = (caps & kGlobalFpAtomicAdd) != 0;
  }
  // The hardware add is declared on OpenCL C 2.0 atomic types, so it needs a 2.0 compiler.
  device->hardware_float_atomics_ =
      options.hardware_float_atomics && limits.float_atomic_add && opencl_c_version(id) >= 200;
  device->flush_every_.store(options.flush_every);
  // The cache stores a plain reference to this device; a shared_ptr there would keep the device
  // alive forever.
  device->kernels_ = std::make_unique<KernelCache>(*device);
  device->command_profile_ = CommandProfile::from_environment();
  return device;
}

std::shared_ptr<Device> Device::shared() {
  static std::once_flag once;
  static std::shared_ptr<Device> device;
  // Concurrent first callers wait here until the device exists; the static handle then keeps it
  // alive until the process ends.
  std::call_once(once, [] {
    auto created = create();
    if (!created) core::fatal(fmt::format("No compute device: {}", created.error().message));
    device = std::move(*created);
  });
  return device;
}

// The order matters: the queue is drained first, then everything that refers to it or to the
// context goes, and the context last. The null checks serve a device whose creation failed
// halfway.
Device::~Device() {
  if (queue_) {
    clFinish(queue_);
  }
  command_profile_.reset();  // writes its summary while the queue still exists
  trim_buffer_cache();
  kernels_.reset();
  if (queue_) clReleaseCommandQueue(queue_);
  if (context_) clReleaseContext(context_);
}

std::uint64_t Device::cached_bytes() const {
  std::lock_guard lock(cache_mutex_);
  return cached_bytes_;
}

void Device::set_buffer_cache_limit(std::uint64_t bytes) {
  {
    std::lock_guard lock(cache_mutex_);
    cache_limit_ = bytes;
  }
  // cached_bytes() and trim_buffer_cache() lock the mutex themselves, so the block above must end
  // first. Trimming drops the whole cache, not just the excess.
  if (cached_bytes() > bytes) trim_buffer_cache();
}

void Device::trim_buffer_cache() {
  std::multimap<std::size_t, cl_mem> released;
  {
    std::lock_guard lock(cache_mutex_);
    // Swapping the map out keeps the driver calls outside the lock, so other threads can take and
    // return buffers meanwhile.
    released.swap(cached_);
    cached_bytes_ = 0;
  }
  for (auto& [bytes, mem] : released) clReleaseMemObject(mem);
}

// Only an exact class size matches; a larger object is not handed out. The caller becomes the
// owner.
cl_mem Device::take_cached_buffer(std::size_t class_bytes) {
  std::lock_guard lock(cache_mutex_);
  auto it = cached_.find(class_bytes);
  if (it == cached_.end()) return nullptr;
  cl_mem mem = it->second;
  cached_.erase(it);
  cached_bytes_ -= class_bytes;
  return mem;
}

// Needs no wait for commands still using `mem`: on one in-order queue they run before whatever a
// new owner queues, and clReleaseMemObject defers the release until they are done.
void Device::return_buffer(cl_mem mem, std::size_t class_bytes) {
  {
    std::lock_guard lock(cache_mutex_);
    // With a limit of 100 and 80 bytes cached, a 20-byte class is kept and a 24-byte class is
    // released.
    if (cached_bytes_ + class_bytes <= cache_limit_) {
      cached_.emplace(class_bytes, mem);
      cached_bytes_ += class_bytes;
      return;
    }
  }
  clReleaseMemObject(mem);
}

void Device::flush() { check_cl(clFlush(queue_), "clFlush"); }

void Device::finish() { check_cl(clFinish(queue_), "clFinish"); }

void Device::note_enqueued() {
  std::uint32_t every = flush_every_.load(std::memory_order_relaxed);
  // fetch_add returns the old count, so n is this command's own number, even with several threads.
  // With `every` at 4, commands 4, 8 and 12 flush, each multiple being seen by one thread only.
  std::uint64_t n = enqueued_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (every != 0 && n % every == 0) flush();
}

}  // namespace vrenna::gpu
