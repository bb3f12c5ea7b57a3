/*
 * Looks a kernel source up by name in the trainer's embedded files and asks the renderer's lookup
 * only when none matches.
 */
#include "engine/train/kernel_sources.h"

#include "engine/render/render_kernels.h"
#include "vrenna_train_embedded.h"

namespace vrenna::train {
namespace {

std::optional<std::string_view> lookup(std::string_view name) {
  if (auto text = kernel_sources::embedded_file(name)) return text;
  return render::render_kernel_sources()(name);
}

}  // namespace

gpu::SourceLookup train_kernel_sources() { return &lookup; }

}  // namespace vrenna::train
