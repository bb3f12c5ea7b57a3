#pragma once
// Kernel programs: build from embedded OpenCL C sources, cache per identity, dispatch.
//
// A module keeps its kernels as `.cl` files beside its code and embeds them with
// ot_embed_files; the generated `embedded_file` function is the module's SourceLookup:
//
//   ot_embed_files(TARGET vrenna_sort NAMESPACE vrenna::sort::kernels FILES kernels/sort_count.cl)
//
//   #include "vrenna_sort_embedded.h"
//   gpu::KernelSpec spec{.sources = &kernels::embedded_file, .file = "kernels/sort_count.cl",
//                        .entry = "sort_count", .work_group_size = {256}};
//   spec.defines.set("BITS_PER_PASS", 4u);
//   gpu::Kernel k = device->kernels().get(spec);     // compiled once per identity
//   k.launch(gpu::Groups{n_groups}, keys, counts, num_keys, 7u);
//
// Sources:
// - Every `.cl` file starts with `#pragma OPENCL FP_CONTRACT OFF` (forward and backward kernels
//   must agree bit for bit, so no fused multiply-add contraction); the builder refuses a source
//   without it. Programs are OpenCL C 1.2 and never built with -cl-fast-relaxed-math.
// - `#include "vrenna/<header>.clh"` takes a shared header of engine/gpu (common.clh is always
//   included: work-group sizes, linear indices; workgroup.clh: scans and sums; atomics.clh: float
//   atomic add). Any other `#include "name"` takes the module's embedded file `name`, or `name`
//   beside the including file. Each file is included once per program.
// - The builder defines WG_SIZE_X, WG_SIZE_Y, WG_SIZE_Z and WG_SIZE (their product) from the
//   work-group size, VRENNA_FLOAT_ATOMICS (0 or 1), and then the spec's defines. Kernels declare
//   themselves with `VRENNA_KERNEL void name(...)`, which fixes the work-group size.
//
// Identity and caching: a program is identified by its sources, file, entry, work-group size and
// defines (compared and hashed by their bit patterns, so 0.1f and 0.10000001f differ, and -0.0f
// differs from 0.0f). Each identity is compiled once per device and process; a different define
// or work-group size compiles anew. Scalar launch arguments are not part of the identity: pass
// what changes per call (counts, sizes, uniforms) as arguments, not as defines.
//
// Threads: `clSetKernelArg` is not thread-safe, so each thread that launches a program gets its
// own cl_kernel for it; a Kernel value may be shared and launched from any thread.

#include <CL/cl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/fatal.h"
#include "engine/gpu/buffer.h"
#include "engine/gpu/device.h"
#include "engine/gpu/error.h"

namespace vrenna::gpu {

// The lock around OpenCL program builds. PoCL compiles a kernel's work-group function lazily on
// its worker thread at the kernel's first dispatch, and that is not safe against a program build
// on another thread. KernelCache takes this lock itself; code that builds OpenCL programs
// elsewhere (a BLAS library's kernels) must hold it while building and until the first run of
// each of its kernels has finished.
std::mutex& compiler_mutex();

// Finds an embedded source file by its name; ot_embed_files' `embedded_file` has this type.
using SourceLookup = std::optional<std::string_view> (*)(std::string_view name);

// Compile-time values of a program, emitted as `#define NAME value` lines.
class Defines {
 public:
  enum class Kind : std::uint8_t { Bool, I32, U32, F32 };
  struct Entry {
    std::string name;
    Kind kind;
    std::uint64_t bits;  // the value's bit pattern
    bool operator==(const Entry&) const = default;
  };

  // Sets (or replaces) a define. Names must be C identifiers. `bool` becomes 0/1, `u32` an
  // unsigned literal ("7u"), `f32` an exact hexadecimal float literal (non-finite values become
  // `as_float(0x...u)`, usable in code but not in #if).
  Defines& set(std::string_view name, bool value);
  Defines& set(std::string_view name, std::int32_t value);
  Defines& set(std::string_view name, std::uint32_t value);
  Defines& set(std::string_view name, float value);

  const std::vector<Entry>& entries() const { return entries_; }  // sorted by name
  std::string text() const;                                        // the #define lines
  std::size_t hash() const;
  bool operator==(const Defines&) const = default;

 private:
  Defines& put(std::string_view name, Kind kind, std::uint64_t bits);
  std::vector<Entry> entries_;
};

struct WorkGroupSize {
  std::uint32_t x = 1, y = 1, z = 1;
  std::uint64_t total() const { return std::uint64_t{x} * y * z; }
  bool operator==(const WorkGroupSize&) const = default;
};

// What to build: a kernel function of an embedded source with its compile-time values.
struct KernelSpec {
  SourceLookup sources = nullptr;  // the module's embedded files
  std::string_view file;           // e.g. "kernels/sort_count.cl"
  std::string_view entry;          // the __kernel function's name
  WorkGroupSize work_group_size;   // invocations per work-group, fixed in the program
  Defines defines;
};

// The key of the program cache.
struct KernelIdentity {
  SourceLookup sources = nullptr;
  std::string file;
  std::string entry;
  WorkGroupSize work_group_size;
  Defines defines;
  bool hardware_float_atomics = false;

  // "<file>::<entry>" for messages.
  std::string type_name() const { return file + "::" + entry; }
  bool operator==(const KernelIdentity&) const = default;
  std::size_t hash() const;
};

// Work-groups of one dispatch (not invocations). A count of 0 in any dimension dispatches nothing.
struct Groups {
  std::uint32_t x = 1, y = 1, z = 1;
  bool empty() const { return x == 0 || y == 0 || z == 0; }
  std::uint64_t total() const { return std::uint64_t{x} * y * z; }
  bool operator==(const Groups&) const = default;
};

// The static work-group count for n work-groups: (n, 1, 1) below 65,536, else a near-square 2-D
// grid (x, y, 1) with x * y >= n, which keeps every dimension within what GPUs accept. Kernels
// work with their linear group index (vrenna_group_linear_id) and leave when it is past n.
Groups fold_workgroup_count(std::uint32_t n);

// Work-group (local) memory of `bytes` bytes as a kernel argument (`__local T* name`).
struct LocalMemory {
  std::size_t bytes = 0;
};

namespace detail {
struct Program;
cl_kernel thread_kernel(const Program& program);
const std::string& program_name(const Program& program);
WorkGroupSize program_work_group_size(const Program& program);
[[noreturn]] void argument_failed(const Program& program, cl_uint index, cl_int status);
void enqueue(Device& device, const Program& program, Groups groups, cl_event* event);
}  // namespace detail

// A compiled program's kernel function. Cheap to copy; keeps its device alive.
class Kernel {
 public:
  Kernel() = default;

  explicit operator bool() const { return program_ != nullptr; }
  const KernelIdentity& identity() const;
  WorkGroupSize work_group_size() const { return detail::program_work_group_size(*program_); }
  const std::string& name() const { return detail::program_name(*program_); }
  Device& device() const { return *device_; }

  // Queues one dispatch of `groups` work-groups with the given arguments, in signature order:
  // a Buffer for a `__global T*`, LocalMemory for a `__local T*`, and scalars or plain structs
  // (passed by value, sizes must match the kernel's: u32 is std::uint32_t, float is float).
  // A dispatch with a zero count is not queued. A rejected argument or dispatch aborts with the
  // kernel's name and the OpenCL status.
  template <class... Args>
  void launch(Groups groups, const Args&... args) const {
    if (groups.empty()) return;
    set_arguments(args...);
    detail::enqueue(*device_, *program_, groups, nullptr);
  }

  // The stand-in for an indirect dispatch. Where a GPU would read the work-group count from a
  // buffer that an earlier kernel wrote, OpenCL cannot; so this dispatches the host-known upper
  // bound, and the kernel reads its live count from a device buffer among its arguments and lets
  // surplus work-groups return at once, before any barrier (vrenna_group_is_live in common.clh
  // tests against a written (x, y, z) dispatch-argument buffer).
  template <class... Args>
  void launch_upper_bound(Groups bound, const Args&... args) const {
    launch(bound, args...);
  }

  // As launch, then waits for the dispatch and returns its GPU execution time (profiling event).
  // Returns zero without dispatching for a zero count.
  template <class... Args>
  std::chrono::nanoseconds launch_timed(Groups groups, const Args&... args) const {
    if (groups.empty()) return std::chrono::nanoseconds{0};
    set_arguments(args...);
    cl_event event = nullptr;
    detail::enqueue(*device_, *program_, groups, &event);
    return wait_and_time(event);
  }

 private:
  friend class KernelCache;
  Kernel(std::shared_ptr<Device> device, std::shared_ptr<const detail::Program> program)
      : device_(std::move(device)), program_(std::move(program)) {}

  template <class... Args>
  void set_arguments(const Args&... args) const {
    cl_kernel kernel = detail::thread_kernel(*program_);
    cl_uint index = 0;
    (set_argument(kernel, index++, args), ...);
  }

  void set_argument(cl_kernel kernel, cl_uint index, const Buffer& buffer) const;
  void set_argument(cl_kernel kernel, cl_uint index, LocalMemory local) const;
  template <class T>
  void set_argument(cl_kernel kernel, cl_uint index, const T& value) const {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>,
                  "kernel scalars are plain values");
    static_assert(!std::is_same_v<T, bool>, "OpenCL kernels take no bool arguments; pass a u32");
    static_assert(!std::is_same_v<T, cl_mem>, "pass a gpu::Buffer, not a raw cl_mem");
    cl_int status = clSetKernelArg(kernel, index, sizeof(T), &value);
    if (status != CL_SUCCESS) [[unlikely]]
      detail::argument_failed(*program_, index, status);
  }
  static std::chrono::nanoseconds wait_and_time(cl_event event);

  std::shared_ptr<Device> device_;
  std::shared_ptr<const detail::Program> program_;
};

// The programs of one device. Each identity is compiled once (also when several threads ask for
// it at the same time) and kept for the life of the device.
class KernelCache {
 public:
  explicit KernelCache(Device& device);
  ~KernelCache();

  // The kernel for `spec`, compiling its program on first use. A source that is missing, lacks
  // the FP_CONTRACT pragma or does not compile gives an error with the build log.
  std::expected<Kernel, Error> try_get(const KernelSpec& spec);
  // As try_get, aborting with the error's message.
  Kernel get(const KernelSpec& spec);

  // The full program text that `spec` compiles (preamble, defines, expanded includes).
  std::expected<std::string, Error> program_source(const KernelSpec& spec) const;

  struct Stats {
    std::uint64_t compiles = 0;       // programs built (each distinct identity once)
    std::uint64_t lookups = 0;        // try_get calls
    std::chrono::nanoseconds compile_time{0};  // total wall time spent in clBuildProgram
  };
  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrenna::gpu
