// The account's network answers and the update feed: the bytes as the body of every answer the
// client decodes, as an error answer, and as the appcast.
#include <QByteArray>

#include "app/account/desktop_auth_api.h"
#include "app/account/desktop_records.h"
#include "app/account/software_update.h"
#include "app/fuzz/fuzz_input.h"

using namespace ot;

namespace {

template <typename Record>
void decode(const Json& json) {
  fuzz::refusalsAllowed([&] { (void)decodeRecord<Record>(json); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  fuzz::refusalsAllowed([&] { decodeAPIErrorResponse(body); });
  fuzz::refusalsAllowed([&] { parseAppcast(body); });
  Json json;
  try {
    json = parseJson(fuzz::bytesOf(data, size));
  } catch (const JsonError&) {
    return 0;
  }
  decode<DesktopAccount>(json);
  decode<DesktopAuthSession>(json);
  decode<DesktopAuthCodeExchangeResponse>(json);
  decode<DesktopAuthRefreshResponse>(json);
  decode<DesktopUploadStartResponse>(json);
  decode<DesktopUploadFinalizeResponse>(json);
  decode<DesktopUploadAbortResponse>(json);
  return 0;
}
