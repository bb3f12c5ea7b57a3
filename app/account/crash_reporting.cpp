/*
 * Records a fatal signal in a marker file and reports it at the next start, if the diagnostics
 * consent allows it. `startCrashReporting` turns a marker left by the last run into an event,
 * removes it, and installs handlers that write the next one. The event passes through
 * `scrubCrashEvent`, which checks the consent again and strips names, texts and folders, before it
 * is posted from the event loop. The handler's line format must match what `eventFromMarker`
 * parses. `stopCrashReporting` takes down the handlers and the cache folder.
 */
#include "app/account/crash_reporting.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/account/desktop_auth_callback.h"
#include "app/account/desktop_auth_configuration.h"
#include "app/account/desktop_network.h"
#include "app/account/desktop_telemetry.h"
#include "app/account/diagnostics.h"
#include "app/common/logger.h"
#include "app/projects/uuid.h"

namespace ot {
namespace {

// This name and the next are also what `isCrashCacheFolder` looks for before the folder is
// deleted, so the path and the check change together.
constexpr char kCacheOwner[] = "com.kelvrane.Orvale-Tamrik";
constexpr char kCacheFolder[] = "CrashReports";
constexpr char kMarkerName[] = "pending-crash.txt";
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// ---- What the signal handler uses: prepared at start, touched with async-signal-safe calls only.
char gMarkerPath[4096];
// Holds the module list as finished text, so that the handler has only to write it out; a longer
// list is cut off at the end.
char gModuleMap[64 * 1024];
std::size_t gModuleMapSize = 0;
// A stack overflow leaves no room for a handler on the normal stack, so it runs on this one.
alignas(16) char gAlternateStack[64 * 1024];
std::array<struct sigaction, kFatalSignals.size()> gPreviousActions{};
volatile sig_atomic_t gHandlersInstalled = 0;

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Formats by hand, without allocation or stdio, because it runs inside the signal handler. The
// digits come out lowest first and are copied backwards: 0x1f gives 'f', then '1', and is written
// as "0x1f". The do-while gives zero one digit, "0x0". With a 64-bit value the line needs up to 19
// bytes besides the prefix, so a prefix must not exceed 45 characters.
void writeHexLine(int fd, const char* prefix, std::uintptr_t value) {
  char line[64];
  std::size_t length = std::strlen(prefix);
  std::memcpy(line, prefix, length);
  line[length++] = '0';
  line[length++] = 'x';
  char digits[2 * sizeof value];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  while (count > 0) line[length++] = digits[--count];
  line[length++] = '\n';
  writeAll(fd, line, length);
}

void handleFatalSignal(int signal, siginfo_t*, void*) {
  const int fd = ::open(gMarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // The signal goes first: without this line `eventFromMarker` makes no event, while a marker
    // that ends early after it can still be reported.
    writeHexLine(fd, "signal ", static_cast<std::uintptr_t>(signal));
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) writeHexLine(fd, "frame ", reinterpret_cast<std::uintptr_t>(frames[i]));
    writeAll(fd, gModuleMap, gModuleMapSize);
    ::close(fd);
  }
  // The default action again, so the process still dies by its signal.
  struct sigaction restore {};
  // The signal is blocked while its handler runs, so the one raised below stays pending and takes
  // the default action when the handler returns.
  restore.sa_handler = SIG_DFL;
  ::sigemptyset(&restore.sa_mask);
  ::sigaction(signal, &restore, nullptr);
  ::raise(signal);
}

// The executable's and libraries' address ranges, as "module <start> <end> <path>" lines.
std::string moduleMap() {
  std::ifstream maps("/proc/self/maps");
  // A file is usually mapped in several pieces, which are joined to one range: pieces 1000-2000
  // and 3000-5000 of a library become 0x1000 to 0x5000. `order` keeps the sequence in which the
  // files first appeared.
  std::map<std::string, std::pair<std::uintptr_t, std::uintptr_t>> ranges;
  std::vector<std::string> order;
  std::string line;
  while (std::getline(maps, line)) {
    // Lines without a slash are anonymous memory, the heap or the stack, and no module.
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    std::uintptr_t start = 0, end = 0;
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    std::from_chars(line.data(), line.data() + dash, start, 16);
    std::from_chars(line.data() + dash + 1, line.data() + space, end, 16);
    auto [it, added] = ranges.try_emplace(path, start, end);
    if (added) order.push_back(path);
    it->second.first = std::min(it->second.first, start);
    it->second.second = std::max(it->second.second, end);
  }
  std::ostringstream text;
  text << std::hex;
  for (const auto& path : order)
    text << "module 0x" << ranges[path].first << " 0x" << ranges[path].second << ' ' << path << '\n';
  return text.str();
}

// Path, module list and alternate stack are ready before the first sigaction, since a signal may
// arrive right after it. A path of 4096 bytes or more does not fit with its terminator, and then
// nothing is installed.
void installHandlers(const std::filesystem::path& marker) {
  const std::string path = marker.string();
  if (path.size() >= sizeof gMarkerPath) return;
  std::memcpy(gMarkerPath, path.c_str(), path.size() + 1);
  const std::string modules = moduleMap();
  gModuleMapSize = std::min(modules.size(), sizeof gModuleMap);
  std::memcpy(gModuleMap, modules.data(), gModuleMapSize);
  // The first backtrace loads the unwinder; never inside the handler.
  void* warmUp[2];
  ::backtrace(warmUp, 2);
  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  ::sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    struct sigaction action {};
    action.sa_sigaction = handleFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(kFatalSignals[i], &action, &gPreviousActions[i]);
  }
  gHandlersInstalled = 1;
}

void uninstallHandlers() {
  if (!gHandlersInstalled) return;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
  gHandlersInstalled = 0;
}

std::string hex(std::uintptr_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Drops the folders, which can contain the user's name: "/home/user/lib/libx.so" becomes
// "libx.so". A path without a slash comes back unchanged.
std::string baseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "SIG" + std::to_string(signal);
}

// The event of a marker, as the client fills it before the before-send hook.
std::optional<Json> eventFromMarker(const std::string& marker, const BundleInfo& info, const std::string& environment) {
  std::istringstream lines(marker);
  std::string line;
  int signal = 0;
  std::vector<std::uintptr_t> frames;
  struct Module {
    std::uintptr_t start, end;
    std::string path;
  };
  std::vector<Module> modules;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, first, second, path;
    words >> kind >> first;
    const auto number = [](const std::string& text) {
      std::uintptr_t value = 0;
      if (text.rfind("0x", 0) == 0) std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
      return value;
    };
    if (kind == "signal") signal = static_cast<int>(number(first));
    else if (kind == "frame") frames.push_back(number(first));
    else if (kind == "module") {
      words >> second;
      // The path is the rest of the line, so spaces in it survive.
      std::getline(words >> std::ws, path);
      modules.push_back({number(first), number(second), path});
    }
  }
  if (signal == 0) return std::nullopt;
  Json frameList = Json::array();
  // Oldest call first, as crash events list them.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    // The address is matched to a module by a half-open range, so an address equal to a module's
    // end does not belong to it; an address outside the listed modules gets no package.
    Json frame{{"instruction_addr", hex(*it)}};
    for (const Module& module : modules)
      if (*it >= module.start && *it < module.end) frame["package"] = module.path;
    frameList.push_back(frame);
  }
  Json images = Json::array();
  for (const Module& module : modules)
    images.push_back({{"type", "elf"}, {"code_file", module.path}, {"image_addr", hex(module.start)},
                      {"image_size", module.end - module.start}});
  // The last byte is left out of the call and stays zero, so the name is terminated even when
  // gethostname cuts it.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string id = Uuid::random().toString();
  std::erase(id, '-');
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Version 1.2 with build 34 gives the release "1.2+34". The host name, the contexts and the
  // signal's description are filled in here but erased or replaced by `scrubCrashEvent` before
  // sending.
  return Json{{"event_id", id},
              {"timestamp", formatIsoDate(std::chrono::system_clock::now())},
              {"platform", "native"},
              {"level", "fatal"},
              {"environment", environment},
              {"release", currentAppVersion(info) + "+" + currentBuildNumber(info)},
              {"server_name", host},
              {"contexts", {{"os", {{"name", "Linux"}, {"version", telemetryOSVersion()}}}}},
              {"exception",
               {{"values",
                 Json::array({{{"type", signalName(signal)},
                               {"value", ::strsignal(signal)},
                               {"mechanism", {{"type", "signalhandler"}, {"handled", false},
                                              {"description", std::string("Fatal signal ") + ::strsignal(signal)},
                                              {"data", {{"signal", signal}}}}},
                               {"stacktrace", {{"frames", frameList}}}}})}}},
              {"debug_meta", {{"images", images}}}};
}

// Works for anything with a `stacktrace`: an exception, a thread or the event itself. Missing or
// oddly typed parts are skipped. Addresses stay, and together with the image list they still allow
// the stack to be resolved.
void scrubFrames(Json& holder) {
  if (!holder.is_object()) return;
  const auto stack = holder.find("stacktrace");
  if (stack == holder.end() || !stack->is_object()) return;
  const auto frames = stack->find("frames");
  if (frames == stack->end() || !frames->is_array()) return;
  for (Json& frame : *frames) {
    if (!frame.is_object()) continue;
    for (const char* key : {"filename", "abs_path", "context_line", "pre_context", "post_context", "vars"}) frame.erase(key);
    if (const auto package = frame.find("package"); package != frame.end() && package->is_string())
      *package = baseName(package->get<std::string>());
  }
}

Json* valuesOf(Json& event, const char* key) {
  const auto holder = event.find(key);
  if (holder == event.end() || !holder->is_object()) return nullptr;
  const auto values = holder->find("values");
  return values != holder->end() && values->is_array() ? &*values : nullptr;
}

// `started` tells whether handlers have to be taken down again; `defaults` is not owned, so the
// settings given to `startCrashReporting` must outlive later consent checks.
struct CrashState {
  bool started = false;
  std::optional<CrashReporterOptions> kept;
  Settings* defaults = nullptr;
};

CrashState& state() {
  static CrashState crash;
  return crash;
}

bool consentAllows() {
  // Read anew for each event, so a withdrawn consent counts at once. Before a start the user's
  // default settings are asked; any value but "allowed", a missing one included, means no.
  Settings& defaults = state().defaults ? *state().defaults : userDefaults();
  return defaults.value(diagnosticsConsentKey).toString() == QLatin1String("allowed");
}

// Guards the recursive deletion in `stopCrashReporting`. "/" counts as a component, so
// "/home/user/.cache" followed by the two names passes, while a relative path or one ending in
// other names does not.
bool isCrashCacheFolder(const std::filesystem::path& folder) {
  return folder.is_absolute() && folder.filename() == kCacheFolder && folder.parent_path().filename() == kCacheOwner &&
         std::distance(folder.begin(), folder.end()) >= 3;
}

// Sends one event to the report address; its outcome changes nothing here.
QCoro::Task<void> sendCrashEvent(QUrl address, QByteArray body) {
  static QNetworkAccessManager* network = new QNetworkAccessManager();
  QNetworkRequest request(address);
  request.setTransferTimeout(60'000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray::fromStdString("OrvaleTamrikCrashReporter/1"));
  auto exchange = awaitNetworkAnswer(network->post(request, body), 1024);
  try {
    co_await std::move(exchange);
  } catch (const std::exception& error) {
    Logger("account", "crash-reports").error(std::string("A crash report could not be sent: ") + error.what());
  }
}

}  // namespace

// Switches off the optional kinds of tracking. `startCrashReporting` itself acts on the
// environment, the cache path and `beforeSend`; the other values are kept for
// `keptCrashReporterOptions`.
void configureCrashReporter(CrashReporterOptions& options, const std::string& dsn) {
  options.dsn = dsn;
  options.sendDefaultPii = false;
  options.enableAutoSessionTracking = false;
  options.enableWatchdogTerminationTracking = false;
  options.enableSigtermReporting = false;
  options.tracesSampleRate = 0;
  options.enableAutoPerformanceTracing = false;
  options.enableNetworkTracking = false;
  options.enableNetworkBreadcrumbs = false;
  options.enableFileIOTracing = false;
  options.enableCoreDataTracing = false;
  options.enableAppHangTracking = false;
  options.enableAutoBreadcrumbTracking = false;
  options.enableCaptureFailedRequests = false;
  options.enableSwizzling = false;
  options.enableLogs = false;
  options.maxBreadcrumbs = 0;
  options.environment = "production";
  const auto cache = crashReportCacheDirectory();
  // An empty path stands for no cache folder, and `startCrashReporting` then does not start.
  options.cacheDirectoryPath = cache ? cache->string() : std::string();
  options.shutdownTimeSeconds = 0;
  options.beforeBreadcrumb = [](Json) -> std::optional<Json> { return std::nullopt; };
  options.beforeSend = scrubCrashEvent;
}

std::optional<std::filesystem::path> applicationCacheDirectory() {
  // The freedesktop rules: a relative or empty XDG_CACHE_HOME is ignored; without HOME there is
  // no caches folder at all (never the current folder or "/").
  std::filesystem::path caches;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    caches = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute()) {
    caches = std::filesystem::path(home) / ".cache";
  } else {
    return std::nullopt;
  }
  return caches.lexically_normal() / kCacheOwner;
}

std::optional<std::filesystem::path> crashReportCacheDirectory() {
  const auto owner = applicationCacheDirectory();
  if (!owner) return std::nullopt;
  const auto folder = *owner / kCacheFolder;
  if (!isCrashCacheFolder(folder)) return std::nullopt;
  return folder;
}

// An empty result means the event must not be sent. Whole sections are erased first, then the
// exceptions, threads and images that remain are gone through one by one.
std::optional<Json> scrubCrashEvent(Json event) {
  if (!consentAllows()) return std::nullopt;
  if (!event.is_object()) return event;
  for (const char* key : {"message", "logentry", "error", "logger", "server_name", "transaction", "tags", "extra",
                          "modules", "user", "contexts", "breadcrumbs", "request"})
    event.erase(key);
  if (Json* exceptions = valuesOf(event, "exception")) {
    for (Json& exception : *exceptions) {
      if (!exception.is_object()) continue;
      exception["value"] = "Application crash";
      exception.erase("module");
      if (const auto mechanism = exception.find("mechanism"); mechanism != exception.end() && mechanism->is_object())
        for (const char* key : {"description", "data", "help_link"}) mechanism->erase(key);
      scrubFrames(exception);
    }
  }
  if (Json* threads = valuesOf(event, "threads")) {
    for (Json& thread : *threads) {
      if (!thread.is_object()) continue;
      thread.erase("name");
      scrubFrames(thread);
    }
  }
  scrubFrames(event);
  if (const auto meta = event.find("debug_meta"); meta != event.end() && meta->is_object()) {
    if (const auto images = meta->find("images"); images != meta->end() && images->is_array())
      for (Json& image : *images)
        if (image.is_object())
          if (const auto file = image.find("code_file"); file != image.end() && file->is_string())
            *file = baseName(file->get<std::string>());
  }
  return event;
}

bool isUsableCrashReportAddress(const std::string& dsn) {
  return isSafeWebServiceURL(QUrl(QString::fromStdString(dsn), QUrl::StrictMode));
}

void startCrashReporting(Settings& defaults, const BundleInfo& info, DesktopTelemetry* telemetry) {
  CrashState& crash = state();
  if (crash.started) return;
  if (defaults.value(diagnosticsConsentKey).toString() != QLatin1String("allowed")) return;
  const auto dsn = info.value("OTCrashReportDSN");
  if (!dsn || !info.trimmedValue("OTCrashReportDSN") || dsn->find("$(") != std::string::npos) return;
  // The key goes on as written; the address it names must not carry reports in clear.
  std::string trimmed = *info.trimmedValue("OTCrashReportDSN");
  if (!isUsableCrashReportAddress(trimmed)) {
    Logger("account", "crash-reports").error("OTCrashReportDSN is neither https nor a loopback address; crash reporting stays off");
    return;
  }
  CrashReporterOptions options;
  configureCrashReporter(options, *dsn);
  if (options.cacheDirectoryPath.empty()) return;
  const std::filesystem::path cache = options.cacheDirectoryPath;
  std::error_code error;
  std::filesystem::create_directories(cache, error);
  if (error) return;
  // The state is set only after the last early return, so a start that failed before can be tried
  // again. `defaults` must be set before `beforeSend` runs, as the consent is read through it.
  crash.defaults = &defaults;
  crash.started = true;
  crash.kept = options;

  // The last run's status: a marker left by the handler means it crashed.
  const auto marker = cache / kMarkerName;
  std::optional<Json> event;
  if (std::filesystem::exists(marker, error)) {
    std::ifstream in(marker, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Removed before the event is built, so that the same crash is not reported again at the next
    // start, even when sending fails.
    std::filesystem::remove(marker, error);
    event = eventFromMarker(text, info, options.environment);
  }
  // Comes after the old marker has been read, since the handler writes to the same path and
  // truncates it.
  installHandlers(marker);
  if (!event) return;
  if (auto scrubbed = options.beforeSend(std::move(*event))) {
    const QUrl address(QString::fromStdString(trimmed));
    const QByteArray body = QByteArray::fromStdString(encodeJson(*scrubbed, JsonStyle::compact));
    // Posted from the event loop after this function has returned; the lambda holds copies because
    // the locals are gone by then.
    QTimer::singleShot(0, [address, body] { [[maybe_unused]] auto task = sendCrashEvent(address, body); });
  }
  // The crash is counted even when `beforeSend` dropped the event.
  DesktopTelemetry& service = telemetry ? *telemetry : DesktopTelemetry::shared();
  service.trackInBackground(DesktopTelemetryEvent::appCrashDetected);
}

void stopCrashReporting() {
  CrashState& crash = state();
  if (crash.kept) {
    crash.kept->enabled = false;
    crash.kept->dsn.clear();
  }
  // The handlers go before the folder, so that a crash in between does not write a new marker.
  if (crash.started) uninstallHandlers();
  crash.kept.reset();
  crash.started = false;
  // The path is worked out anew, so old files are removed even when reporting was not started in
  // this run.
  if (const auto cache = crashReportCacheDirectory(); cache && isCrashCacheFolder(*cache)) {
    std::error_code error;
    std::filesystem::remove_all(*cache, error);
  }
}

bool isCrashReportingRunning() { return state().started; }

const std::optional<CrashReporterOptions>& keptCrashReporterOptions() { return state().kept; }

}  // namespace ot
