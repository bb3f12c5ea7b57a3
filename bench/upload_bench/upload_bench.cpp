// The splat upload to the loopback stand-in service: a 512 MB file goes through start, the
// streamed PUT and finalize. Reports MB/s and the growth of the process's peak resident memory
// during the upload (the goal: under 64 MB, so the file is streamed rather than read whole).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/account/account_controller.h"
#include "app/account/desktop_telemetry.h"
#include "app/account/tests/web_service_stand_in.h"
#include "app/common/child_process.h"
#include "app/platform/url_opener.h"

namespace {

constexpr std::int64_t kFileBytes = std::int64_t{512} << 20;

// Answers false to every payload without sending it, so telemetry adds no traffic to the measured
// upload.
class RefusingTransport final : public ot::DesktopTelemetryTransport {
 public:
  QCoro::Task<bool> sendTelemetryPayload(ot::DesktopTelemetryPayload) override { co_return false; }
  void invalidate() override {}
};

std::filesystem::path writeSplatFile() {
  const auto file = std::filesystem::temp_directory_path() / "ot-upload-bench.ply";
  std::ofstream out(file, std::ios::binary);
  out << "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n";
  std::vector<char> block(4 << 20);
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(3);
  for (char& byte : block) byte = static_cast<char>(random());
  // The 4 MiB block is written 128 times, which makes 512 MiB after the short header.
  for (std::int64_t written = 0; written < kFileBytes; written += static_cast<std::int64_t>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return file;
}

// The path is taken by value, so the coroutine's frame owns it across suspensions. The controller,
// loop and failure text are only pointed to and must outlive the upload.
QCoro::Task<void> upload(ot::AccountController* controller, std::filesystem::path file, QEventLoop* loop,
                         std::string* failure) {
  try {
    auto task = controller->uploadSplat(file, std::nullopt, std::nullopt);
    co_await std::move(task);
  } catch (const std::exception& error) {
    *failure = error.what();
  }
  loop->quit();
}

// Forgets the peak so far: the next peak counts from the present resident size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_UploadSplat(benchmark::State& state) {
  // Static, as the application refers to these for its whole life and only one may exist, however
  // often this function is entered.
  static int argc = 1;
  static char name[] = "upload_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication application(argc, argv);
  ot::standin::WebServiceStandIn service;
  ot::MemorySettings defaults;
  ot::DesktopTelemetry telemetry(defaults, [] { return std::make_unique<RefusingTransport>(); });
  ot::KeychainStore store("bench", ot::KeychainBackend::memoryOnly);
  store.saveData(ot::AccountController::sessionAccount, service.issueSession(std::chrono::hours(4)));
  ot::DesktopAuthConfiguration configuration;
  configuration.webBaseURL = QUrl(QString::fromStdString(service.webBaseURL()));
  configuration.apiBaseURL = QUrl(QString::fromStdString(service.apiBaseURL()));
  ot::AccountController controller(configuration, store, ot::DesktopWebAuthenticator(), {.telemetry = &telemetry});
  const auto file = writeSplatFile();
  std::uint64_t growth = 0;
  for (auto _ : state) {
    const auto before = ot::readProcessMemory(::getpid());
    resetPeakResident();
    QEventLoop loop;
    std::string failure;
    auto task = upload(&controller, file, &loop, &failure);
    // Blocks here while the upload's network events are handled, until upload() quits the loop.
    loop.exec();
    const auto after = ot::readProcessMemory(::getpid());
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    // The sizes are unsigned, so the comparison keeps the subtraction from wrapping. From 100 MiB
    // resident to a peak of 130 the growth is 30, and a later rise of 20 leaves it at 30.
    if (before && after && after->peakResidentBytes > before->residentBytes)
      growth = std::max<std::uint64_t>(growth, after->peakResidentBytes - before->residentBytes);
  }
  std::filesystem::remove(file);
  // Counts the nominal size without the header: three iterations give 1,610,612,736 bytes.
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  state.counters["peak_resident_growth_MB"] = static_cast<double>(growth) / (1 << 20);
}
BENCHMARK(BM_UploadSplat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
