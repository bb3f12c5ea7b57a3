/*
 * Runs kernels, dispatches, profiling timers and the command profile against a real OpenCL device
 * and checks results by downloading buffers. Most tests follow one path: a spec from basic() goes
 * to the device's kernel cache, the returned kernel is launched on buffers, and the blocking
 * download shows what the GPU wrote. Many tests use Device::shared(), so its compile counts and
 * the flush counter are compared with a value taken at the start of the test, not with absolute
 * numbers. The profile tests that depend on environment variables replace the environment with a
 * snapshot first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <dlfcn.h>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/core/environment.h"
#include "engine/gpu/command_profile.h"
#include "engine/gpu/kernel.h"
#include "engine/gpu/timing.h"
#include "vrenna_gpu_test_embedded.h"

// Counts the queue flushes the device asks for. Defining clFlush here puts this one in front of
// the OpenCL loader's for this test program; it passes every call on.
namespace {
// Atomic because clFlush may be called from several threads at once; tests compare differences,
// since earlier work has already moved the count.
std::atomic<int> flushes{0};
}
extern "C" CL_API_ENTRY cl_int CL_API_CALL clFlush(cl_command_queue queue) {
  ++flushes;
  using Flush = cl_int(CL_API_CALL*)(cl_command_queue);
  // RTLD_NEXT searches the libraries after this program, which finds the loader's function;
  // calling clFlush by name here would recurse without end. The static local is looked up once, on
  // the first flush, and its initialization is thread-safe.
  static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "clFlush"));
  return real(queue);
}

namespace vrenna::gpu {
namespace {

// Builds the spec that the tests vary. SCALE and VALUE are set for whichever entry is asked for,
// so a test overrides one by calling set again, as the VALUE test does. The default work-group is
// 64 x 1 x 1, which the group counts of the scale_add launches rely on.
KernelSpec basic(std::string_view entry, WorkGroupSize wg = {64}) {
  KernelSpec spec{.sources = &test_kernels::embedded_file,
                  .file = "kernels/basic.cl",
                  .entry = entry,
                  .work_group_size = wg};
  spec.defines.set("SCALE", 2.0f).set("VALUE", 0.0f);
  return spec;
}

// Checks how a one-dimensional group count is split over x and y so that neither side grows too
// large, while still covering the count.
TEST(FoldWorkgroupCount, StaysOneDimensionalBelow65536) {
  EXPECT_EQ(fold_workgroup_count(0), (Groups{0, 1, 1}));
  EXPECT_TRUE(fold_workgroup_count(0).empty());
  EXPECT_EQ(fold_workgroup_count(1), (Groups{1, 1, 1}));
  EXPECT_EQ(fold_workgroup_count(65535), (Groups{65535, 1, 1}));
  EXPECT_EQ(fold_workgroup_count(65536), (Groups{256, 256, 1}));
  // The square root of 100000 is about 316.2. 316 x 316 is 99856, too few, so y becomes 317 and
  // the grid holds 100172 groups. A folded dispatch can therefore run more groups than were asked
  // for, and kernels must tolerate the surplus.
  EXPECT_EQ(fold_workgroup_count(100000), (Groups{316, 317, 1}));
  // With z at 1, 4294967295 fits only as 65536 x 65536 within these limits. That product is 2^32,
  // so total() has to be wider than 32 bits or it would wrap to 0 and fail the first check.
  for (std::uint32_t n : {65537u, 1000003u, 4294967295u}) {
    Groups g = fold_workgroup_count(n);
    EXPECT_GE(g.total(), n);
    EXPECT_LE(g.x, 65536u);
    EXPECT_LE(g.y, 65536u);
  }
}

// Pins down what makes two requests the same kernel: the defines and the work-group size count,
// launch arguments do not. The expected compile count rises by one at each new identity, so the
// order of the requests matters.
TEST(KernelCacheTest, CompilesEachIdentityOnce) {
  auto device = Device::shared();
  KernelCache& cache = device->kernels();
  auto compiles = [&] { return cache.stats().compiles; };
  std::uint64_t start = compiles();

  KernelSpec spec = basic("scale_add");
  Kernel first = cache.get(spec);
  EXPECT_EQ(compiles(), start + 1);
  Kernel again = cache.get(spec);
  EXPECT_EQ(compiles(), start + 1);
  EXPECT_EQ(first.identity(), again.identity());
  EXPECT_EQ(first.name(), "kernels/basic.cl::scale_add");

  // Scalar arguments are not part of the identity: launching with new values compiles nothing.
  std::vector<float> in = {1, 2, 3};
  Buffer input = Buffer::from(device, in);
  Buffer output = Buffer::of<float>(device, 3);
  first.launch(Groups{1}, input, output, 3u, 0.5f);
  // The second launch passes a count of 2, so it rewrites only the first two elements: 1 x 2 + 1 =
  // 3 and 2 x 2 + 1 = 5. The third keeps 3 x 2 + 0.5 = 6.5 from the first launch, which shows that
  // both launches ran, and in order.
  again.launch(Groups{1}, input, output, 2u, 1.0f);
  EXPECT_EQ(output.download<float>(), (std::vector<float>{3, 5, 6.5f}));
  EXPECT_EQ(compiles(), start + 1);

  // A changed define, one bit of a float define, or another work-group size compiles anew.
  KernelSpec scale3 = spec;
  scale3.defines.set("SCALE", 3.0f);
  Kernel tripled = cache.get(scale3);
  EXPECT_EQ(compiles(), start + 2);
  KernelSpec next_float = spec;
  // The next float after 2 is larger by 2^-22 and prints as 2 with six digits, so an identity
  // built from rounded text would wrongly return the first kernel.
  next_float.defines.set("SCALE", std::nextafter(2.0f, 3.0f));
  EXPECT_NE(cache.get(next_float).identity(), first.identity());
  EXPECT_EQ(compiles(), start + 3);
  EXPECT_EQ(cache.get(basic("scale_add", {32})).work_group_size(), (WorkGroupSize{32, 1, 1}));
  EXPECT_EQ(compiles(), start + 4);
  tripled.launch(Groups{1}, input, output, 3u, 0.0f);
  EXPECT_EQ(output.download<float>(), (std::vector<float>{3, 6, 9}));
}

// Eight threads ask for the same uncompiled kernel at once; one must build it and the others must
// receive that result.
TEST(KernelCacheTest, ConcurrentRequestsForOneIdentityCompileOnce) {
  auto device = Device::shared();
  std::uint64_t start = device->kernels().stats().compiles;
  KernelSpec spec = basic("count_invocations");
  // This define gives the spec an identity that no other test here requests, so the kernel cannot
  // already be in the cache when the threads start.
  spec.defines.set("CONCURRENT_TEST", 1u);
  std::vector<std::jthread> threads;
  // Sized before the threads start, so each one writes its own slot and the vector never
  // reallocates under them.
  std::vector<Kernel> kernels(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { kernels[t] = device->kernels().get(spec); });
  // Destroying the jthreads joins them, which must happen before the kernels and the compile count
  // are read.
  threads.clear();
  EXPECT_EQ(device->kernels().stats().compiles, start + 1);
  for (const Kernel& k : kernels) EXPECT_EQ(k.identity(), kernels[0].identity());
}

TEST(KernelCacheTest, FloatDefinesKeepTheirExactBits) {
  auto device = Device::shared();
  Buffer out = Buffer::of<float>(device, 1);
  // Values that careless text formatting would lose: one with no exact binary form, a negative
  // zero, a subnormal, one near the float limit, an infinity and a NaN.
  const float values[] = {0.1f, -0.0f, 1e-40f, -3.0e38f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (float v : values) {
    KernelSpec spec = basic("write_define", {1});
    spec.defines.set("VALUE", v);
    device->kernels().get(spec).launch(Groups{1}, out);
    float got = out.download<float>()[0];
    // Bits are compared because float equality would accept 0.0 for -0.0 and would reject a NaN
    // even when it came back unchanged.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(v)) << v;
  }
}

// Inspects the generated text without launching anything. The sizes 16 x 2 x 1 give WG_SIZE 32, a
// bool becomes 1, an unsigned value gets a u suffix, and 2.0f becomes the hexadecimal literal
// 0x1p+1f, which is exact. The brackets around -3 keep it one operand wherever the macro is
// expanded.
TEST(KernelCacheTest, ProgramSourceCarriesPragmaSizesAndDefines) {
  auto device = Device::shared();
  KernelSpec spec = basic("scale_add", {16, 2, 1});
  spec.defines.set("FLAG", true).set("NEG", -3).set("COUNT", 9u);
  auto text = device->kernels().program_source(spec);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->starts_with("#pragma OPENCL FP_CONTRACT OFF\n"));
  for (const char* line :
       {"#define WG_SIZE_X 16u\n", "#define WG_SIZE_Y 2u\n", "#define WG_SIZE 32u\n",
        "#define FLAG 1\n", "#define NEG (-3)\n", "#define COUNT 9u\n", "#define SCALE (0x1p+1f)\n",
        "#line 1 \"kernels/helper.clh\"\n", "#line 1 \"vrenna/common.clh\"\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line;
  // The helper is included once although the program names it once and nothing else does.
  EXPECT_EQ(text->find("helper_pack(uint x"), text->rfind("helper_pack(uint x"));
}

// try_get hands failures back as values, so one test can walk through several bad specs; get
// aborts instead, which the death tests below cover. Messages are matched by substring, leaving
// the surrounding text free to change.
TEST(KernelCacheTest, ReportsBadSourcesAsErrors) {
  auto device = Device::shared();
  KernelCache& cache = device->kernels();
  struct Case {
    KernelSpec spec;
    const char* message;
  };
  const Case cases[] = {
      {{.sources = &test_kernels::embedded_file, .file = "kernels/missing.cl", .entry = "k"},
       "Kernel source 'kernels/missing.cl' is not embedded"},
      {{.sources = &test_kernels::embedded_file, .file = "kernels/no_pragma.cl", .entry = "k"},
       "lacks '#pragma OPENCL FP_CONTRACT OFF'"},
      {{.sources = &test_kernels::embedded_file, .file = "kernels/broken.cl", .entry = "broken"},
       "Kernel kernels/broken.cl::broken failed to compile"},
      {basic("no_such_kernel", {1}), "no kernel function 'no_such_kernel'"},
      {basic("scale_add", {1u << 20}), "work-group size 1048576x1x1 is not possible"},
  };
  for (const auto& c : cases) {
    auto kernel = cache.try_get(c.spec);
    ASSERT_FALSE(kernel) << c.message;
    EXPECT_NE(kernel.error().message.find(c.message), std::string::npos)
        << kernel.error().message;
  }
  // Index 2 is the broken.cl case, so reordering the table means changing this index.
  auto broken = cache.try_get(cases[2].spec);
  EXPECT_NE(broken.error().message.find("undeclared_name_here"), std::string::npos)
      << "the build log names the fault";
}

TEST(KernelDeathTest, FailedBuildsAndBadArgumentsAbortWithTheirMessage) {
  // The threadsafe style runs the test binary again for the child instead of continuing in a plain
  // fork, where threads already started in this process would be missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Device::shared()->kernels().get(
                   {.sources = &test_kernels::embedded_file, .file = "kernels/none.cl", .entry = "k"}),
               "Kernel source 'kernels/none.cl' is not embedded");
  EXPECT_DEATH(
      {
        auto device = Device::shared();
        Kernel k = device->kernels().get(basic("scale_add"));
        Buffer b = Buffer::of<float>(device, 4);
        k.launch(Groups{1}, b, b, std::uint64_t{4}, 0.0f);  // u64 where the kernel takes a uint
      },
      "Setting argument 2 of kernel kernels/basic.cl::scale_add: CL_INVALID_ARG_SIZE");
  EXPECT_DEATH(
      {
        auto device = Device::shared();
        Kernel k = device->kernels().get(basic("scale_add"));
        Buffer b = Buffer::of<float>(device, 4);
        k.launch(Groups{1}, Buffer(), b, 4u, 0.0f);
      },
      "Argument 0 of kernel kernels/basic.cl::scale_add is an empty buffer");
}

// Each invocation writes its own global position, so a wrong group size, count or index order
// shows up as a wrong element. The three grids are 40 x 1 x 1, 12 x 8 x 1 and 4 x 6 x 8
// invocations.
TEST(DispatchTest, CoversOneTwoAndThreeDimensionalGrids) {
  auto device = Device::shared();
  struct Case {
    WorkGroupSize wg;
    Groups groups;
  };
  const Case cases[] = {{{8}, {5}}, {{4, 2}, {3, 4}}, {{2, 2, 2}, {2, 3, 4}}};
  for (const auto& c : cases) {
    std::uint32_t w = c.wg.x * c.groups.x, h = c.wg.y * c.groups.y, d = c.wg.z * c.groups.z;
    Buffer out = Buffer::of<std::uint32_t>(device, std::size_t{w} * h * d);
    // Position (0, 0, 0) packs to 0, so a zero fill could hide an unwritten first element. No
    // position in these grids packs to all ones.
    out.fill<std::uint32_t>(0xffffffffu, 0, std::size_t{w} * h * d);
    device->kernels().get(basic("write_ids", c.wg)).launch(c.groups, out, w, h);
    auto ids = out.download<std::uint32_t>();
    for (std::uint32_t z = 0; z < d; ++z)
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
          ASSERT_EQ(ids[(z * h + y) * w + x], x | (y << 10) | (z << 20)) << x << "," << y << "," << z;
  }
}

// A zero in any one dimension makes the launch do nothing, and the timed launch then reports zero
// time.
TEST(DispatchTest, ZeroCountsAreNotDispatched) {
  auto device = Device::shared();
  Kernel count = device->kernels().get(basic("count_invocations", {4}));
  Buffer counter = Buffer::from(device, std::vector<std::uint32_t>{0});
  for (Groups g : {Groups{0}, Groups{3, 0}, Groups{1, 1, 0}}) count.launch(g, counter);
  EXPECT_EQ(count.launch_timed(Groups{0, 5}, counter).count(), 0);
  EXPECT_EQ(counter.download<std::uint32_t>()[0], 0u);
  count.launch(Groups{2, 3}, counter);
  // 2 x 3 groups of 4 invocations make 24, which proves that the kernel does count and that the
  // zero above was not a dead counter.
  EXPECT_EQ(counter.download<std::uint32_t>()[0], 24u);
}

// The real group count comes from a buffer on the device and the host supplies only a ceiling.
// Here 3 x 2 x 1 gives 6 live groups under a ceiling of 10, so six marks are set and the last four
// keep their zeros.
TEST(DispatchTest, UpperBoundDispatchRunsOnlyTheLiveGroups) {
  auto device = Device::shared();
  Kernel mark = device->kernels().get(basic("mark_live_groups", {16}));
  Buffer args = Buffer::from(device, std::vector<std::uint32_t>{3, 2, 1});  // written by a kernel in real use
  Buffer marks = Buffer::of<std::uint32_t>(device, 10);
  marks.fill_zero();
  mark.launch_upper_bound(Groups{10}, args, marks);
  EXPECT_EQ(marks.download<std::uint32_t>(),
            (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

// All threads share one Kernel but pass their own output buffer and offset. If arguments set by
// one thread leaked into another's launch, a result would land in the wrong buffer or carry the
// wrong offset.
TEST(DispatchTest, ThreadsLaunchOneKernelConcurrently) {
  auto device = Device::shared();
  Kernel k = device->kernels().get(basic("scale_add"));
  constexpr int kThreads = 8;
  constexpr std::uint32_t kCount = 1000;
  std::vector<float> in(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) in[i] = static_cast<float>(i);
  Buffer input = Buffer::from(device, in);
  std::vector<Buffer> outputs;
  for (int t = 0; t < kThreads; ++t) outputs.push_back(Buffer::of<float>(device, kCount));
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // 1000 elements need (1000 + 63) / 64 = 16 groups, which is 1024 invocations; the count
        // argument tells the kernel where the data ends. Repeating the launch gives the threads
        // more chances to interleave.
        for (int round = 0; round < 20; ++round)
          k.launch(Groups{(kCount + 63) / 64}, input, outputs[t], kCount, static_cast<float>(t));
      });
  }
  for (int t = 0; t < kThreads; ++t) {
    auto out = outputs[t].download<float>();
    for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(out[i], 2.0f * i + t) << t << " " << i;
  }
}

// Times the same work through one launch's event and through a pair of queue marks. Only positive
// durations are expected, because actual times depend on the device.
TEST(TimingTest, ProfilingEventsMeasureGpuWork) {
  auto device = Device::shared();
  Kernel busy = device->kernels().get(basic("busy"));
  Buffer data = Buffer::of<float>(device, 64 * 64);
  data.fill_zero();
  auto single = busy.launch_timed(Groups{64}, data, 2000u);
  EXPECT_GT(single.count(), 0);
  GpuTimer timer(*device);
  busy.launch(Groups{64}, data, 2000u);
  busy.launch(Groups{64}, data, 2000u);
  EXPECT_GT(timer.stop().count(), 0);
}

// Counts calls through the clFlush defined above. An interval of 0 turns the periodic flush off.
TEST(DeviceTest, FlushesEveryNCommands) {
  auto device = Device::shared();
  Kernel count = device->kernels().get(basic("count_invocations", {4}));
  Buffer counter = Buffer::from(device, std::vector<std::uint32_t>{0});
  // Five launches in a row hold exactly one multiple of 5, and five of 1, whatever came before.
  for (const auto& [every, expected] : {std::pair{0u, 0}, std::pair{1u, 5}, std::pair{5u, 1}}) {
    device->set_flush_every(every);
    const int before = flushes.load();
    for (int i = 0; i < 5; ++i) count.launch(Groups{1}, counter);
    EXPECT_EQ(flushes.load() - before, expected) << "flushing every " << every << " commands";
  }
  // The device is shared, so the interval must not stay at 5 for later tests. The counter then
  // holds 3 settings x 5 launches x 4 invocations = 60.
  device->set_flush_every(0);
  EXPECT_EQ(counter.download<std::uint32_t>()[0], 60u);
}

}  // namespace
}  // namespace vrenna::gpu

namespace vrenna::gpu {
namespace {

TEST(CommandProfileTest, ADeviceMadeWithTheProfileOnCountsItsCommandsByName) {
  // The profile is read when the device is made, on the calling thread.
  std::shared_ptr<Device> device;
  {
    // The snapshot replaces the environment only inside this block, so the device has to be
    // created here; the shared device may already exist without a profile.
    core::ScopedEnvSnapshot env{core::EnvSnapshot(core::EnvSnapshot::Variables{{"ORVALE_VRENNA_PROFILE_COMMANDS", "2"}})};
    device = Device::create().value();
  }
  {
    // This inner block destroys the buffers and the kernel before the device is reset; a handle
    // left alive here would delay the summary past the stderr capture.
    Buffer a = Buffer::from(device, std::vector<float>(256, 1.0f));
    Buffer out = Buffer::of<float>(device, 256);
    Kernel k = device->kernels().get(basic("scale_add"));
    for (int i = 0; i < 3; ++i) k.launch(Groups{4}, a, out, 256u, 0.0f);
    out.fill_zero();
    EXPECT_EQ(out.download<float>(1), std::vector<float>{0.0f});
  }
  testing::internal::CaptureStderr();
  device.reset();  // the summary is written when the device goes (the last handle to it)
  const std::string summary = testing::internal::GetCapturedStderr();
  // The upload, three dispatches, the fill and the read.
  EXPECT_NE(summary.find("Device commands: 6,"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" 3 x "), std::string::npos) << summary;
  EXPECT_NE(summary.find("scale_add"), std::string::npos) << summary;
  EXPECT_NE(summary.find("read (waited for)"), std::string::npos) << summary;
  // Listed in queue order from command 2: the second and third dispatches, the fill, the read.
  EXPECT_NE(summary.find("#2 "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("#1 "), std::string::npos) << summary;
}

// Adds 1000 events directly to a profile, without going through the device's own launches.
TEST(CommandProfileTest, KeepsABoundedNumberOfEventsAndStillCountsEveryCommand) {
  // A training queues millions of commands: the profile keeps at most its bound of events, the
  // older ones folded into its sums as it goes.
  auto device = Device::shared();
  Buffer out = Buffer::of<float>(device, 256);
  CommandProfile profile(/*list_from=*/990, /*keep_at_most=*/64);
  std::size_t most_kept = 0;
  const float zero = 0.0f;
  for (int i = 0; i < 1000; ++i) {
    cl_event event = nullptr;
    ASSERT_EQ(clEnqueueFillBuffer(device->queue(), out.handle(), &zero, sizeof zero, 0, 256 * sizeof zero, 0, nullptr,
                                  &event),
              CL_SUCCESS);
    profile.add(i % 2 ? "fill odd" : "fill even", event);
    // The peak is tracked after each add, since the number kept at the end would not show an
    // earlier excess.
    most_kept = std::max(most_kept, profile.kept_events());
  }
  EXPECT_LE(most_kept, 64u);
  const std::string summary = profile.summary();
  // Writing the summary also folds in the events still held, so none remain afterwards.
  EXPECT_EQ(profile.kept_events(), 0u);
  EXPECT_NE(summary.find("Device commands: 1000,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("500 x "), std::string::npos) << summary;
  // The listed commands are the last ten, in queue order.
  EXPECT_NE(summary.find("#990 "), std::string::npos) << summary;
  EXPECT_NE(summary.find("#999 "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("#989 "), std::string::npos) << summary;
}

TEST(CommandProfileTest, OffByDefault) {
  // An empty snapshot keeps a variable set in the developer's shell from turning the profile on.
  core::ScopedEnvSnapshot env{core::EnvSnapshot(core::EnvSnapshot::Variables{})};
  EXPECT_EQ(CommandProfile::from_environment(), nullptr);
}

}  // namespace
}  // namespace vrenna::gpu
