// Starts crash reporting as the application does and then dies by a real fatal signal:
//   ot_crash_probe segv|abort <report address>
// The caches folder comes from the environment (XDG_CACHE_HOME).
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/account/crash_reporting.h"
#include "app/account/diagnostics.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ot_crash_probe segv|abort <report address>\n";
    return 2;
  }
  ot::MemorySettings defaults;
  defaults.setValue(ot::diagnosticsConsentKey, QStringLiteral("allowed"));
  const ot::BundleInfo info(std::map<std::string, std::string>{{"OTCrashReportDSN", argv[2]}});
  ot::startCrashReporting(defaults, info);
  if (!ot::isCrashReportingRunning()) return 3;
  if (std::strcmp(argv[1], "abort") == 0) std::abort();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}
