#pragma once
// The reverse-mode tape.
//
// Every tracked tensor is an output of a node. A leaf node stands for a parameter or any other
// tensor whose gradient is wanted; an operation node remembers its inputs and how to turn the
// gradients of its outputs into gradients of its inputs. An operation on tracked inputs records a
// node; one on untracked inputs records nothing. The tape lives as long as the tensors that
// reference it: dropping the loss drops the graph.
//
//   Param means(Tensor::zeros({n, 3}));             // stable id
//   Tensor m = means.tracked();                      // leaf on the tape, id = means.id()
//   Tensor loss = (m * m).sum();
//   Gradients grads = backward(loss);
//   Tensor g = *grads.get(means.id());              // d loss / d means, shape [n, 3]
//
// Gradients that reach one tensor along several paths are summed. Custom operations (render,
// image losses, ...) record themselves with `record_op`, giving their own backward.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tensor/tensor.h"

namespace vrenna::tensor {

// The identity of a tape leaf. Parameters keep theirs for life; everything else draws a fresh
// one from a process-wide counter.
struct NodeId {
  std::uint64_t value = 0;
  static NodeId fresh();
  auto operator<=>(const NodeId&) const = default;
};
using ParamId = NodeId;

// Makes `t` (f32) a leaf of the tape with a fresh id, or with `id`.
Tensor track(const Tensor& t);
Tensor track_as(const Tensor& t, NodeId id);
// A fresh leaf that exists to receive a gradient of another shape than its own: an operation's
// backward may hand it any gradient (the render's one-element refine-weight holder receives the
// per-splat refine weight).
Tensor track_receiver(const Tensor& t);
// The id of a tracked tensor's node.
std::optional<NodeId> node_id(const Tensor& t);

// A trainable parameter: a tensor with a stable identity. Replacing its tensor (pruning,
// densification) keeps the id, so optimizer state keyed by it stays attached.
class Param {
 public:
  Param() = default;
  explicit Param(Tensor value) : id_(NodeId::fresh()), value_(std::move(value)) {}
  Param(NodeId id, Tensor value) : id_(id), value_(std::move(value)) {}

  NodeId id() const { return id_; }
  const Tensor& value() const { return value_; }  // untracked
  // The value as a leaf of the tape under this parameter's id.
  Tensor tracked() const { return track_as(value_, id_); }
  void replace(Tensor value) { value_ = std::move(value).detach(); }

 private:
  NodeId id_;
  Tensor value_;
};

// The gradients of the leaves reached by one backward pass.
class Gradients {
 public:
  std::optional<Tensor> get(NodeId id) const;
  std::optional<Tensor> get(const Tensor& leaf) const;  // by the leaf's node id
  std::optional<Tensor> remove(NodeId id);
  bool contains(NodeId id) const { return grads_.contains(id); }
  std::size_t size() const { return grads_.size(); }
  // Adds `grad` to what is held for `id` (or holds it).
  void accumulate(NodeId id, const Tensor& grad);

 private:
  std::map<NodeId, Tensor> grads_;
};

// While one lives, operations on this thread record nothing (optimizer updates, evaluation).
class NoGradGuard {
 public:
  NoGradGuard();
  ~NoGradGuard();
  NoGradGuard(const NoGradGuard&) = delete;
  NoGradGuard& operator=(const NoGradGuard&) = delete;
};

// Gradients of `root` with respect to every leaf it depends on. `root` must be tracked; without
// `seed` it must hold one element and its gradient is 1.
Gradients backward(const Tensor& root);
Gradients backward(const Tensor& root, const Tensor& seed);

// One gradient per input (nullopt: no gradient for that input), given one per output (nullopt
// where no gradient reached that output; at least one is present).
using BackwardFn = std::function<std::vector<std::optional<Tensor>>(
    const std::vector<std::optional<Tensor>>& output_grads)>;

// Records an operation whose `outputs` were computed from `inputs`. When any input is tracked,
// returns the outputs as tracked tensors of a new node with `backward`; otherwise returns them
// unchanged and records nothing. Only f32 outputs become tracked. The backward function may
// capture whatever it needs (inputs, saved buffers); it runs at most once per backward pass.
std::vector<Tensor> record_op(std::string_view name, std::span<const Tensor> inputs,
                              std::vector<Tensor> outputs, BackwardFn backward);
// One output.
Tensor record_op(std::string_view name, std::span<const Tensor> inputs, Tensor output,
                 std::function<std::vector<std::optional<Tensor>>(const Tensor& output_grad)> backward);

}  // namespace vrenna::tensor
