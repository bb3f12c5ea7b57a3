#pragma once
// The seam between the renderer and the tensor layer.
//
// Tensors here are either plain (untracked) or autodiff tensors (tracked on the tape). The render
// entry of the plain side takes plain float tensors; the autodiff entries of the backward pass
// unwrap tracked tensors with `autodiff_inner_gpu`, render, and record their own backward. The
// conversions check what their callers rely on: tracked or not, and the element kind.

#include <array>

#include "engine/render/gaussian_splats.h"
#include "engine/render/render.h"
#include "engine/tensor/tensor.h"

namespace vrenna::render {

// The render of plain tensors. Fatal for a tracked input ("not implemented: Backend not
// supported for custom op `render`") and for a non-float one ("Should be float, got int").
RenderOutput render(const tensor::Tensor& transforms, const tensor::Tensor& sh_coeffs,
                    const tensor::Tensor& raw_opacities, const Camera& camera, std::array<uint32_t, 2> img_size,
                    std::array<float, 3> background, SplatRenderMode render_mode, SplatRenderPass pass);

// A splat set rendered without gradients (evaluation, previews), its 3D filter folded in.
RenderOutput render_splats(const Splats& splats, const Camera& camera, std::array<uint32_t, 2> img_size,
                           std::array<float, 3> background, SplatRenderPass pass);

// The seven outputs of a render in their fixed order: image, visible, max_radius,
// projected_splats, tile_offsets, compact_gid_from_isect, global_from_compact_gid. The buffers are
// shared, not copied.
std::array<tensor::Tensor, 7> render_outputs(const RenderOutput& output);

namespace tensor_glue {

// A plain integer tensor (i32, u32, u8) as it is; fatal for a tracked one or another kind.
tensor::Tensor int_into_gpu(tensor::Tensor t);
// A plain f32 tensor as it is; fatal for a tracked one or another kind.
tensor::Tensor float_into_gpu(tensor::Tensor t);
// An integer tensor, tracked or not.
tensor::Tensor autodiff_int_into_gpu(tensor::Tensor t);
// A tracked f32 tensor with its tape node; fatal for an untracked one
// ("expected autodiff-enabled tensor; got: ...").
tensor::Tensor autodiff_inner_gpu(tensor::Tensor t);
// A tensor handed back to the autodiff side; fatal unless it is f32 ("Expected kind float, got dtype u32").
tensor::Tensor float_from_gpu(tensor::Tensor t);
// A plain f32 tensor as a new leaf of the tape with a fresh identity.
tensor::Tensor lift_to_autodiff(tensor::Tensor t);
// The set with its three parameters lifted as fresh tracked leaves: the returned tensors are
// transforms, sh_coeffs and raw_opacities in this order.
std::array<tensor::Tensor, 3> splats_to_autodiff(const Splats& splats);

}  // namespace tensor_glue
}  // namespace vrenna::render
