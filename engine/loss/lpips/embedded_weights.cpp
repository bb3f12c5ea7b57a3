#include "engine/loss/lpips/embedded_weights.h"

#ifdef VRENNA_LPIPS_WEIGHTS_FILE
// The assembler copies the file into read-only data, which keeps a 29 MB record out of the
// compiler's front end. The symbols stay hidden inside the engine library.
asm(".section .rodata.vrenna_lpips_weights,\"a\"\n"
    ".balign 16\n"
    ".globl vrenna_lpips_weights_begin\n"
    ".hidden vrenna_lpips_weights_begin\n"
    "vrenna_lpips_weights_begin:\n"
    ".incbin \"" VRENNA_LPIPS_WEIGHTS_FILE "\"\n"
    ".globl vrenna_lpips_weights_end\n"
    ".hidden vrenna_lpips_weights_end\n"
    "vrenna_lpips_weights_end:\n"
    ".previous\n");
extern "C" {
__attribute__((visibility("hidden"))) extern const std::byte vrenna_lpips_weights_begin[];
__attribute__((visibility("hidden"))) extern const std::byte vrenna_lpips_weights_end[];
}
#endif

namespace vrenna::lpips::detail {

std::span<const std::byte> embedded_weight_record() {
#ifdef VRENNA_LPIPS_WEIGHTS_FILE
  return {vrenna_lpips_weights_begin, vrenna_lpips_weights_end};
#else
  return {};
#endif
}

}  // namespace vrenna::lpips::detail
