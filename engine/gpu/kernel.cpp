/*
 * Turns a kernel spec into a compiled OpenCL program and launches it. KernelCache::try_get() maps
 * the spec to an identity; on the first request source_of() assembles the text through
 * SourceExpander and compile() builds it, and later requests share the result. detail::enqueue()
 * fetches the calling thread's own cl_kernel by program serial and queues it, running a program's
 * first dispatch to completion under compiler_mutex(). Builds, kernel creation and those first
 * dispatches all take that mutex, which does not nest, while a cache entry's once_flag keeps one
 * identity from being built twice.
 */
#include "engine/gpu/kernel.h"

#include <fmt/format.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "engine/gpu/timing.h"
#include "vrenna_gpu_embedded.h"

namespace vrenna::gpu {
namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  // boost::hash_combine's mixing, widened for 64 bits.
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// Names are pasted into #define lines, so anything but ASCII letters, digits and underscores would
// change the generated source.
bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

std::string define_value(const Defines::Entry& entry) {
  switch (entry.kind) {
    case Defines::Kind::Bool:
      return entry.bits ? "1" : "0";
    case Defines::Kind::I32: {
      auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry.bits));
      // 2147483648 does not fit an int, so a plain -2147483648 would get the type long in OpenCL
      // C.
      if (v == INT32_MIN) return "(-2147483647-1)";
      // The parentheses keep a negative value whole: -3 becomes (-3), so the macro stays one
      // operand in whatever expression it lands.
      return v < 0 ? fmt::format("({})", v) : fmt::format("{}", v);
    }
    case Defines::Kind::U32:
      return fmt::format("{}u", static_cast<std::uint32_t>(entry.bits));
    case Defines::Kind::F32: {
      auto bits = static_cast<std::uint32_t>(entry.bits);
      float v = std::bit_cast<float>(bits);
      // Hexadecimal literals carry the exact bits through the compiler's parser.
      if (!std::isfinite(v)) return fmt::format("as_float(0x{:08x}u)", bits);
      // 0.5 comes out as (0x1p-1f), and a negative zero keeps its sign.
      return fmt::format("({:a}f)", v);
    }
  }
  return "0";
}

// `#include "name"` -> name
std::optional<std::string_view> include_target(std::string_view line) {
  // Accepts blanks before and after the `#`, as in ` # include "a.clh"`. Angle-bracket includes
  // and all other lines yield nullopt and stay in the text as they are. The result is a view into
  // `line`.
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skip_space();
  if (i >= line.size() || line[i] != '#') return std::nullopt;
  ++i;
  skip_space();
  if (line.substr(i, 7) != "include") return std::nullopt;
  i += 7;
  skip_space();
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::size_t end = line.find('"', i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(i + 1, end - i - 1);
}

constexpr std::string_view kSharedPrefix = "vrenna/";

// Flattens a kernel source and its includes into one text, since the program is created from a
// single string. Each file goes in at most once, at its first include, and the module's lookup
// function supplies everything outside the shared prefix.
class SourceExpander {
 public:
  explicit SourceExpander(SourceLookup module) : module_(module) {}

  std::expected<void, Error> add(std::string_view name, std::string_view including) {
    std::string resolved;
    std::optional<std::string_view> text = find(name, including, resolved);
    if (!text) {
      if (including.empty())
        return std::unexpected(Error{0, fmt::format("Kernel source '{}' is not embedded", name)});
      return std::unexpected(Error{
          0, fmt::format("Kernel source '{}' includes '{}', which is not embedded", including, name)});
    }
    // Recorded before the lines are read, so a file that includes itself, directly or in a circle,
    // ends here instead of recursing.
    if (!included_.insert(resolved).second) return {};
    if (++depth_ > 32)
      return std::unexpected(Error{0, fmt::format("Kernel includes nest too deep at '{}'", name)});
    // Build messages then name the embedded file and its own line, not a position in the joined
    // text.
    out_ += fmt::format("#line 1 \"{}\"\n", resolved);
    std::size_t line_number = 0;
    std::size_t pos = 0;
    // `<=` lets an empty file, or the empty rest after a final newline, pass through once; the
    // break at the end of the text ends the loop.
    while (pos <= text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string_view::npos) end = text->size();
      std::string_view line = text->substr(pos, end - pos);
      ++line_number;
      if (auto target = include_target(line)) {
        auto added = add(*target, resolved);
        if (!added) return added;
        out_ += fmt::format("#line {} \"{}\"\n", line_number + 1, resolved);
      } else {
        out_.append(line);
        out_ += '\n';
      }
      if (end == text->size()) break;
      pos = end + 1;
    }
    --depth_;
    return {};
  }

  std::string take() { return std::move(out_); }

 private:
  // A shared name is looked up in the shared set only. Others go to the module as given, then
  // beside the including file: `b.clh` from `x/a.cl` is tried as `b.clh`, then as `x/b.clh`.
  // `resolved` receives the name that matched, the key by which add() knows a file again.
  std::optional<std::string_view> find(std::string_view name, std::string_view including,
                                       std::string& resolved) {
    if (name.starts_with(kSharedPrefix)) {
      resolved = std::string(name);
      return shared_kernels::embedded_file(name);
    }
    if (module_ == nullptr) return std::nullopt;
    if (auto text = module_(name)) {
      resolved = std::string(name);
      return text;
    }
    auto slash = including.rfind('/');
    if (slash != std::string_view::npos && !including.starts_with(kSharedPrefix)) {
      std::string beside = std::string(including.substr(0, slash + 1)) + std::string(name);
      if (auto text = module_(beside)) {
        resolved = std::move(beside);
        return text;
      }
    }
    return std::nullopt;
  }

  SourceLookup module_;
  std::unordered_set<std::string> included_;
  std::string out_;
  int depth_ = 0;
};

// Serials are handed out once per process and not reused, so a thread's stale cl_kernel cannot be
// taken for that of a newer program.
std::atomic<std::uint64_t> next_program_serial{1};

// PoCL compiles a kernel's work-group function lazily, on its own worker thread, when the first
// dispatch of the kernel runs; its LLVM use there is not safe against a clBuildProgram running at
// the same time on another thread (it crashes inside LLVM's pass manager with a cold kernel
// cache). So program builds and the first dispatch of each program (until it has finished) take
// this lock. Each program pays the wait once per process.
}  // namespace

std::mutex& compiler_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {

}  // namespace

// ---- Defines -------------------------------------------------------------------------------

Defines& Defines::put(std::string_view name, Kind kind, std::uint64_t bits) {
  if (!is_identifier(name)) core::fatal(fmt::format("Invalid kernel define name '{}'", name));
  // Entries stay sorted by name and unique; setting a name again replaces its kind and value.
  // Setting B then A therefore gives the same list, hash and text as A then B, and so the same
  // compiled program.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  if (it != entries_.end() && it->name == name) {
    it->kind = kind;
    it->bits = bits;
  } else {
    entries_.insert(it, Entry{std::string(name), kind, bits});
  }
  return *this;
}

Defines& Defines::set(std::string_view name, bool value) { return put(name, Kind::Bool, value); }
Defines& Defines::set(std::string_view name, std::int32_t value) {
  // The cast keeps the upper 32 bits zero: -1 is stored as 0xffffffff, and define_value() turns it
  // back.
  return put(name, Kind::I32, static_cast<std::uint32_t>(value));
}
Defines& Defines::set(std::string_view name, std::uint32_t value) {
  return put(name, Kind::U32, value);
}
Defines& Defines::set(std::string_view name, float value) {
  return put(name, Kind::F32, std::bit_cast<std::uint32_t>(value));
}

std::string Defines::text() const {
  std::string out;
  for (const auto& e : entries_) out += fmt::format("#define {} {}\n", e.name, define_value(e));
  return out;
}

std::size_t Defines::hash() const {
  std::size_t h = entries_.size();
  for (const auto& e : entries_) {
    h = mix(h, std::hash<std::string>{}(e.name));
    h = mix(h, static_cast<std::size_t>(e.kind));
    h = mix(h, std::hash<std::uint64_t>{}(e.bits));
  }
  return h;
}

std::size_t KernelIdentity::hash() const {
  std::size_t h = std::hash<const void*>{}(reinterpret_cast<const void*>(sources));
  h = mix(h, std::hash<std::string>{}(file));
  h = mix(h, std::hash<std::string>{}(entry));
  h = mix(h, work_group_size.x);
  h = mix(h, work_group_size.y);
  h = mix(h, work_group_size.z);
  h = mix(h, defines.hash());
  h = mix(h, hardware_float_atomics ? 1 : 0);
  return h;
}

// Splits a large count into two dimensions with x*y at least n; 65535 still stays in one row. For
// 70000, y is 265 (the root rounded up) and x is 70264/265 = 265, which makes 70225 groups. Up to
// y-1 groups can lie beyond n, and a kernel must expect them.
Groups fold_workgroup_count(std::uint32_t n) {
  if (n < 65536) return Groups{n, 1, 1};
  auto y = static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<double>(n))));
  auto x = static_cast<std::uint32_t>((std::uint64_t{n} + y - 1) / y);
  return Groups{x, y, 1};
}

// ---- Programs and per-thread kernels -------------------------------------------------------

namespace detail {

struct Program {
  KernelIdentity identity;
  std::string name;
  cl_program program = nullptr;
  std::uint64_t serial = 0;
  // Whether a dispatch of this program has completed (see compiler_mutex).
  mutable std::atomic<bool> warmed{false};
  ~Program() {
    if (program) clReleaseProgram(program);
  }
};

namespace {
// Each thread's cl_kernel objects, by program serial. A cl_kernel holds its program (and so its
// context) alive, so these may outlive the device that built them.
struct ThreadKernels {
  std::unordered_map<std::uint64_t, cl_kernel> kernels;
  ~ThreadKernels() {
    for (auto& [serial, kernel] : kernels) clReleaseKernel(kernel);
  }
};
thread_local ThreadKernels thread_kernels;
}  // namespace

// A cl_kernel stores its arguments, and setting them on one object from several threads at once is
// not allowed. With an object per thread, no other thread can change an argument between setting
// and launch.
cl_kernel thread_kernel(const Program& program) {
  auto& map = thread_kernels.kernels;
  auto it = map.find(program.serial);
  if (it != map.end()) return it->second;
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = nullptr;
  {
    std::lock_guard lock(compiler_mutex());
    kernel = clCreateKernel(program.program, program.identity.entry.c_str(), &status);
  }
  if (status != CL_SUCCESS)
    core::fatal(cl_error(status, fmt::format("clCreateKernel {}", program.name)).message);
  map.emplace(program.serial, kernel);
  return kernel;
}

const std::string& program_name(const Program& program) { return program.name; }
WorkGroupSize program_work_group_size(const Program& program) {
  return program.identity.work_group_size;
}

void argument_failed(const Program& program, cl_uint index, cl_int status) {
  core::fatal(
      cl_error(status, fmt::format("Setting argument {} of kernel {}", index, program.name))
          .message);
}

void enqueue(Device& device, const Program& program, Groups groups, cl_event* event) {
  const WorkGroupSize& wg = program.identity.work_group_size;
  std::size_t local[3] = {wg.x, wg.y, wg.z};
  // OpenCL counts work-items, not groups: 100 groups of 64 are a global size of 6400. Widening
  // before the product avoids 32-bit overflow.
  std::size_t global[3] = {std::size_t{groups.x} * wg.x, std::size_t{groups.y} * wg.y,
                           std::size_t{groups.z} * wg.z};
  // Drops trailing dimensions that hold one group of one work-item.
  cl_uint dims = (groups.z > 1 || wg.z > 1) ? 3 : (groups.y > 1 || wg.y > 1) ? 2 : 1;
  // Must come before the lock below, because thread_kernel() may take the same mutex.
  cl_kernel kernel = thread_kernel(program);
  auto dispatch = [&](cl_event* out_event) {
    cl_int status = clEnqueueNDRangeKernel(device.queue(), kernel, dims, nullptr, global, local, 0,
                                           nullptr, out_event);
    if (status != CL_SUCCESS)
      core::fatal(cl_error(status, fmt::format("Dispatching kernel {} with {}x{}x{} work-groups",
                                               program.name, groups.x, groups.y, groups.z))
                      .message);
    device.note_enqueued();
  };
  // Acquire pairs with the release store below. Threads that arrive during a first dispatch block
  // on the mutex, find the flag set at the second test and go on to the ordinary path.
  if (!program.warmed.load(std::memory_order_acquire)) {
    std::lock_guard lock(compiler_mutex());
    if (!program.warmed.load(std::memory_order_relaxed)) {
      cl_event first = nullptr;
      dispatch(&first);
      check_cl(clWaitForEvents(1, &first), "clWaitForEvents");
      program.warmed.store(true, std::memory_order_release);
      // The event has one reference and one owner: the caller if it asked for it, else the profile
      // if that is on, else it is released here.
      if (event) {
        *event = first;
      } else if (device.command_event(first) != nullptr) {
        device.note_command(program.name, first);
      } else {
        clReleaseEvent(first);
      }
      return;
    }
  }
  if (event == nullptr) {
    cl_event profiled = nullptr;
    dispatch(device.command_event(profiled));
    device.note_command(program.name, profiled);
    return;
  }
  dispatch(event);
}

}  // namespace detail

// ---- Kernel ----------------------------------------------------------------------------------

const KernelIdentity& Kernel::identity() const { return program_->identity; }

void Kernel::set_argument(cl_kernel kernel, cl_uint index, const Buffer& buffer) const {
  // OpenCL itself accepts a null memory object as an argument, so an empty handle has to be caught
  // here.
  if (!buffer)
    core::fatal(fmt::format("Argument {} of kernel {} is an empty buffer", index, program_->name));
  cl_mem mem = buffer.handle();
  cl_int status = clSetKernelArg(kernel, index, sizeof(cl_mem), &mem);
  if (status != CL_SUCCESS) detail::argument_failed(*program_, index, status);
}

void Kernel::set_argument(cl_kernel kernel, cl_uint index, LocalMemory local) const {
  // A null value with a size reserves local memory. OpenCL rejects a size of 0, so the least is 4
  // bytes.
  cl_int status = clSetKernelArg(kernel, index, std::max<std::size_t>(local.bytes, 4), nullptr);
  if (status != CL_SUCCESS) detail::argument_failed(*program_, index, status);
}

// Takes over the caller's reference to `event`, which is gone on return.
std::chrono::nanoseconds Kernel::wait_and_time(cl_event event) {
  auto took = event_duration(event);
  clReleaseEvent(event);
  return took;
}

// ---- KernelCache -------------------------------------------------------------------------------

struct KernelIdentityHash {
  std::size_t operator()(const KernelIdentity& id) const { return id.hash(); }
};

// `mutex` guards the map alone. Entries are held by shared_ptr, so a caller can leave the lock and
// compile or wait on its own entry while others look up.
struct KernelCache::Impl {
  struct Entry {
    std::once_flag once;
    std::shared_ptr<const detail::Program> program;
    Error error;
  };

  explicit Impl(Device& d) : device(d) {}

  KernelIdentity identity_of(const KernelSpec& spec) const {
    return KernelIdentity{.sources = spec.sources,
                          .file = std::string(spec.file),
                          .entry = std::string(spec.entry),
                          .work_group_size = spec.work_group_size,
                          .defines = spec.defines,
                          .hardware_float_atomics = device.uses_hardware_float_atomics()};
  }

  // The order of the parts counts: the defines come first so that vrenna/common.clh and the kernel
  // file can test them, and the common header precedes the kernel file, which then need not
  // include it.
  std::expected<std::string, Error> source_of(const KernelIdentity& id) const {
    auto main = id.sources ? id.sources(id.file) : std::nullopt;
    if (!main)
      return std::unexpected(Error{0, fmt::format("Kernel source '{}' is not embedded", id.file)});
    if (main->find("#pragma OPENCL FP_CONTRACT OFF") == std::string_view::npos)
      return std::unexpected(Error{
          0, fmt::format("Kernel source '{}' lacks '#pragma OPENCL FP_CONTRACT OFF'", id.file)});
    const WorkGroupSize& wg = id.work_group_size;
    std::string text = "#pragma OPENCL FP_CONTRACT OFF\n";
    text += fmt::format(
        "#define WG_SIZE_X {}u\n#define WG_SIZE_Y {}u\n#define WG_SIZE_Z {}u\n#define WG_SIZE {}u\n",
        wg.x, wg.y, wg.z, wg.total());
    text += fmt::format("#define VRENNA_FLOAT_ATOMICS {}\n", id.hardware_float_atomics ? 1 : 0);
    text += id.defines.text();
    SourceExpander expander(id.sources);
    if (auto added = expander.add("vrenna/common.clh", ""); !added)
      return std::unexpected(added.error());
    if (auto added = expander.add(id.file, ""); !added) return std::unexpected(added.error());
    text += expander.take();
    return text;
  }

  std::expected<std::shared_ptr<const detail::Program>, Error> compile(const KernelIdentity& id) {
    std::string name = id.type_name();
    const WorkGroupSize& wg = id.work_group_size;
    const DeviceLimits& limits = device.limits();
    if (wg.x == 0 || wg.y == 0 || wg.z == 0 || wg.total() > limits.max_work_group_size ||
        wg.x > limits.max_work_item_sizes[0] || wg.y > limits.max_work_item_sizes[1] ||
        wg.z > limits.max_work_item_sizes[2])
      return std::unexpected(Error{
          CL_INVALID_WORK_GROUP_SIZE,
          fmt::format("Kernel {}: work-group size {}x{}x{} is not possible on this device "
                      "(at most {} invocations)",
                      name, wg.x, wg.y, wg.z, limits.max_work_group_size)});
    auto text = source_of(id);
    if (!text) return std::unexpected(text.error());

    const char* source = text->c_str();
    std::size_t length = text->size();
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(device.context(), 1, &source, &length, &status);
    if (status != CL_SUCCESS)
      return std::unexpected(cl_error(status, fmt::format("clCreateProgramWithSource {}", name)));
    // Owns `program` from here on, so the error returns below release it.
    auto result = std::make_shared<detail::Program>();
    result->identity = id;
    result->name = name;
    result->program = program;
    result->serial = next_program_serial.fetch_add(1);

    // Must agree with VRENNA_FLOAT_ATOMICS in the source, as the hardware add uses OpenCL C 2.0
    // types.
    const char* options = id.hardware_float_atomics ? "-cl-std=CL2.0" : "-cl-std=CL1.2";
    cl_device_id device_id = device.device_id();
    std::unique_lock compiler_lock(compiler_mutex());
    // Started once the lock is held, so the time spent waiting for other builds is not counted.
    // Failed builds count as compiles too.
    auto started = std::chrono::steady_clock::now();
    status = clBuildProgram(program, 1, &device_id, options, nullptr, nullptr);
    compile_time_ns.fetch_add(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                             started)
            .count()));
    compiles.fetch_add(1);
    if (status != CL_SUCCESS) {
      std::size_t size = 0;
      clGetProgramBuildInfo(program, device_id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
      std::string log(size, '\0');
      if (size > 0)
        clGetProgramBuildInfo(program, device_id, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
      while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
      return std::unexpected(Error{status, fmt::format("Kernel {} failed to compile ({}):\n{}", name,
                                                       cl_status_name(status), log)});
    }
    // Check the entry point now, so a wrong name fails here and not at the first launch.
    cl_kernel probe = clCreateKernel(program, id.entry.c_str(), &status);
    if (status != CL_SUCCESS)
      return std::unexpected(cl_error(status, fmt::format("Kernel {}: no kernel function '{}'",
                                                          name, id.entry)));
    clReleaseKernel(probe);
    compiler_lock.unlock();
    return result;
  }

  Device& device;
  std::mutex mutex;
  std::unordered_map<KernelIdentity, std::shared_ptr<Entry>, KernelIdentityHash> entries;
  std::atomic<std::uint64_t> compiles{0};
  std::atomic<std::uint64_t> lookups{0};
  std::atomic<std::uint64_t> compile_time_ns{0};
};

KernelCache::KernelCache(Device& device) : impl_(std::make_unique<Impl>(device)) {}
KernelCache::~KernelCache() = default;

std::expected<Kernel, Error> KernelCache::try_get(const KernelSpec& spec) {
  impl_->lookups.fetch_add(1, std::memory_order_relaxed);
  KernelIdentity id = impl_->identity_of(spec);
  std::shared_ptr<Impl::Entry> entry;
  {
    std::lock_guard lock(impl_->mutex);
    auto& slot = impl_->entries[id];
    if (!slot) slot = std::make_shared<Impl::Entry>();
    entry = slot;
  }
  // Different identities compile in parallel; the same identity compiles once.
  std::call_once(entry->once, [&] {
    auto compiled = impl_->compile(id);
    if (compiled)
      entry->program = std::move(*compiled);
    else
      entry->error = std::move(compiled.error());
  });
  // A failure is kept like a success: asking again for the same identity returns the same error
  // without another build.
  if (!entry->program) return std::unexpected(entry->error);
  // shared_from_this() works only on a device held by a shared_ptr, which the private constructor
  // and Device::create() ensure.
  return Kernel(impl_->device.shared_from_this(), entry->program);
}

Kernel KernelCache::get(const KernelSpec& spec) {
  auto kernel = try_get(spec);
  if (!kernel) core::fatal(kernel.error().message);
  return std::move(*kernel);
}

std::expected<std::string, Error> KernelCache::program_source(const KernelSpec& spec) const {
  // Goes through the same source_of() as compile(), so the text is what would be built, without
  // touching the cache or the counters.
  return impl_->source_of(impl_->identity_of(spec));
}

KernelCache::Stats KernelCache::stats() const {
  return Stats{.compiles = impl_->compiles.load(),
               .lookups = impl_->lookups.load(),
               .compile_time = std::chrono::nanoseconds(impl_->compile_time_ns.load())};
}

}  // namespace vrenna::gpu
