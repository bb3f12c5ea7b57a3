/*
 * Runs against a real OpenCL device and pins down how buffers move data, count memory and fail.
 * Most tests take the process-wide `Device::shared()`, so allocation is checked there as a
 * difference from a starting value; the cache test opens its own device and can check absolute
 * totals. Source values come from `std::iota`, so a wrong offset shows up as a wrong number.
 * Buffers sit in inner scopes wherever the test needs their release to happen before the next
 * check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "engine/gpu/buffer.h"
#include "engine/gpu/device.h"

namespace vrenna::gpu {
namespace {

TEST(DeviceTest, OpensADeviceAndReportsItsLimits) {
  auto device = Device::shared();
  ASSERT_TRUE(device);
  EXPECT_EQ(device, Device::shared());
  const DeviceInfo& info = device->info();
  EXPECT_FALSE(info.name.empty());
  EXPECT_EQ(info.backend, "OpenCL");
  const DeviceLimits& limits = device->limits();
  EXPECT_GT(limits.max_allocation_bytes, 0u);
  EXPECT_GE(limits.global_memory_bytes, limits.max_allocation_bytes);
  EXPECT_GT(limits.local_memory_bytes, 0u);
  // The usage example in kernel.h asks for 256 invocations per work-group, which a smaller limit
  // could not run.
  EXPECT_GE(limits.max_work_group_size, 256u);
  EXPECT_GT(limits.compute_units, 0u);
  // The hardware path is only taken where the device reports it.
  if (!limits.float_atomic_add) {
    // The check runs one way only: a device that reports the feature may still answer false here.
    EXPECT_FALSE(device->uses_hardware_float_atomics());
  }
}

TEST(BufferTest, RoundTripsAndTracksAllocation) {
  auto device = Device::shared();
  std::uint64_t before = device->allocated_bytes();
  {
    std::vector<std::uint32_t> values(1000);
    std::iota(values.begin(), values.end(), 7u);
    Buffer buffer = Buffer::from(device, values);
    EXPECT_EQ(buffer.size_bytes(), 4000u);
    EXPECT_EQ(device->allocated_bytes(), before + 4000u);
    EXPECT_EQ(buffer.download<std::uint32_t>(), values);
    // Element i holds 7 + i, and `download` takes the count before the offset: 3 elements from
    // index 10 are 17, 18, 19.
    EXPECT_EQ(buffer.download<std::uint32_t>(3, 10), (std::vector<std::uint32_t>{17, 18, 19}));

    // `fill` takes the offset before the count, the reverse of `download`: indices 2 to 4 become
    // 5, and index 5 keeps 12.
    buffer.fill<std::uint32_t>(5u, 2, 3);
    auto filled = buffer.download<std::uint32_t>(6);
    EXPECT_EQ(filled, (std::vector<std::uint32_t>{7, 8, 5, 5, 5, 12}));

    Buffer copy = Buffer::of<std::uint32_t>(device, 4);
    // Size and source offset are in bytes here: 16 bytes from byte 400 are elements 100 to 103,
    // hence 107 to 110.
    copy.copy_from(buffer, 16, 4 * 100);
    EXPECT_EQ(copy.download<std::uint32_t>(), (std::vector<std::uint32_t>{107, 108, 109, 110}));
    copy.fill_zero();
    EXPECT_EQ(copy.download<std::uint32_t>(), (std::vector<std::uint32_t>(4, 0)));
  }
  EXPECT_EQ(device->allocated_bytes(), before);
}

TEST(BufferTest, QueuedTransfersArriveInQueueOrderAndReleaseTheirData) {
  auto device = Device::shared();
  Buffer buffer = Buffer::of<std::uint32_t>(device, 1000);
  buffer.fill_zero();
  auto data = std::make_shared<std::vector<std::uint32_t>>(1000);
  std::iota(data->begin(), data->end(), 3u);
  std::weak_ptr<std::vector<std::uint32_t>> watch = data;
  // Taken before `data` is moved from, since the moved-from pointer is null. The move also leaves
  // `watch` as the test's only link to the vector, so it can expire.
  const std::uint32_t* host = data->data();
  // Writes host values 3 to 402 into elements 600 to 999; element 599 keeps its zero.
  buffer.upload_bytes_queued(host, 400 * 4, std::move(data), 4 * 600);
  // A queued read of the uploaded range, then a blocking read that waits for it too.
  std::uint32_t first = 0, last = 0;
  // `first` may be read only after the blocking download below has returned, as this call merely
  // queues the write into it.
  buffer.download_bytes_queued(&first, 4, 4 * 600);
  buffer.download_bytes(&last, 4, 4 * 999);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(last, 402u);
  EXPECT_EQ(buffer.download<std::uint32_t>(2, 599), (std::vector<std::uint32_t>{0, 3}));
  // The driver lets go of the host data once the write has run (its callback may trail the wait).
  device->finish();
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
}

TEST(BufferTest, AwaitedTransfersReportWhetherTheyCompleted) {
  auto device = Device::shared();
  Buffer buffer = Buffer::from(device, std::vector<std::uint32_t>{7});
  std::uint32_t value = 0;
  EXPECT_TRUE(buffer.download_bytes_awaitable(&value, 4).wait_succeeded());
  EXPECT_EQ(value, 7u);
  // A null event means there is nothing to wait for and counts as success.
  EXPECT_TRUE(Completion(nullptr).wait_succeeded());
  // A command that ended in an error: its waiter hears of it instead of the process ending, so
  // that a caller can say what failed in its own words.
  cl_int status = CL_SUCCESS;
  cl_event failed = clCreateUserEvent(device->context(), &status);
  ASSERT_EQ(status, CL_SUCCESS);
  // OpenCL treats a negative execution status as abnormal termination, so this event is finished
  // and failed without any command having run.
  ASSERT_EQ(clSetUserEventStatus(failed, -1), CL_SUCCESS);
  EXPECT_FALSE(Completion(failed).wait_succeeded());
}

TEST(BufferTest, EmptyBuffersHoldOneElement) {
  auto device = Device::shared();
  Buffer empty = Buffer::of<float>(device, 0);
  EXPECT_EQ(empty.size_bytes(), sizeof(float));
  Buffer from_nothing = Buffer::from(device, std::vector<std::uint32_t>{});
  EXPECT_TRUE(from_nothing);
  EXPECT_EQ(from_nothing.size_bytes(), 4u);
  EXPECT_TRUE(Buffer::create(device, 0).size_bytes() >= 1);
}

TEST(BufferTest, RefusesAllocationsPastTheDeviceLimit) {
  auto device = Device::shared();
  // One byte over the limit is the smallest size that must be refused, and `try_create` hands back
  // the error as a value.
  auto result = Buffer::try_create(device, device->limits().max_allocation_bytes + 1);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("exceeds the device's largest allocation"),
            std::string::npos);
}

TEST(BufferTest, ReleasedMemoryIsReusedWithinTheCacheLimit) {
  auto device = Device::create().value();  // a device of its own: the counts are exact
  cl_mem first = nullptr;
  {
    Buffer a = Buffer::of<float>(device, 1000);
    first = a.handle();
    EXPECT_EQ(device->cached_bytes(), 0u);
  }
  // A lower bound, because the cached block may be larger than the 4000 bytes requested.
  EXPECT_GE(device->cached_bytes(), 4000u);
  {
    // A nearby size falls in the same class and gets the same memory back.
    Buffer b = Buffer::of<float>(device, 990);
    EXPECT_EQ(b.handle(), first);
    // The size follows the request, 990 * 4 bytes, even though the reused block was made for 1000
    // floats.
    EXPECT_EQ(b.size_bytes(), 3960u);
    EXPECT_EQ(device->cached_bytes(), 0u);
    Buffer c = Buffer::of<float>(device, 1000);
    // `b` still holds the first block, so `c` must get another one.
    EXPECT_NE(c.handle(), first);
  }
  device->trim_buffer_cache();
  EXPECT_EQ(device->cached_bytes(), 0u);
  device->set_buffer_cache_limit(0);
  { Buffer d = Buffer::of<float>(device, 1000); }
  EXPECT_EQ(device->cached_bytes(), 0u) << "a limit of 0 keeps nothing";
  EXPECT_EQ(device->allocated_bytes(), 0u);
}

TEST(BufferDeathTest, TransfersOutsideTheBufferAbort) {
  // The threadsafe style re-executes the test binary for each death test instead of only forking,
  // which matters once an OpenCL driver has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto buffer = Buffer::of<std::uint32_t>(Device::shared(), 4);
        std::vector<std::uint32_t> five(5);
        buffer.upload(five);
      },
      "Upload of 20 bytes at offset 0 outside a buffer of 16 bytes");
  // The range starts inside the buffer but ends past it: byte 12 plus 8 bytes is 20, over 16.
  EXPECT_DEATH(
      {
        auto buffer = Buffer::of<std::uint32_t>(Device::shared(), 4);
        (void)buffer.download<std::uint32_t>(2, 3);
      },
      "Download of 8 bytes at offset 12 outside a buffer of 16 bytes");
}

}  // namespace
}  // namespace vrenna::gpu
