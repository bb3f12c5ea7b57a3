/*
 * Builds the graph of recorded operations and walks it from a root to its leaves to produce
 * gradients. track_as starts a graph with a leaf, and record_op extends it with a node that holds
 * shared pointers to the nodes of its inputs, so a result keeps its whole history alive. backward
 * orders the nodes, passes gradients from outputs to inputs and collects them by leaf id in a
 * Gradients. Node ids come from a process-wide atomic counter, while the pause that stops
 * recording is counted per thread.
 */
#include "engine/tensor/autodiff.h"

#include <fmt/format.h>

#include <atomic>
#include <unordered_map>
#include <unordered_set>

#include "engine/tensor/ops.h"

namespace vrenna::tensor {
namespace detail {

struct Node {
  struct Input {
    std::shared_ptr<Node> node;
    std::uint32_t output_index = 0;
  };
  NodeId id;
  std::string name;
  std::vector<std::optional<Input>> inputs;  // per operation input; nullopt when untracked
  // Kept so that backward can check gradient shapes without holding on to the input tensors; an
  // undefined input is stored with an empty shape.
  std::vector<Shape> input_shapes;
  std::vector<Shape> output_shapes;
  BackwardFn backward;  // empty for leaves
  // A leaf that only receives a gradient (track_receiver): its gradient may have any shape.
  bool receiver = false;
  bool is_leaf() const { return !backward; }
};

}  // namespace detail

namespace {

// Starting at 1 keeps fresh ids apart from a default NodeId, whose value is 0.
std::atomic<std::uint64_t> next_node_id{1};

// Inside backward the gradient computations must not record themselves.
thread_local int recording_paused = 0;

}  // namespace

NoGradGuard::NoGradGuard() { ++recording_paused; }
NoGradGuard::~NoGradGuard() { --recording_paused; }

NodeId NodeId::fresh() { return NodeId{next_node_id.fetch_add(1)}; }

// Each call makes a new leaf node, even for an id used before. If one parameter is tracked twice
// in a graph, its two leaves are summed in Gradients, which is keyed by id and not by node.
Tensor track_as(const Tensor& t, NodeId id) {
  if (!t.defined()) core::fatal("track: the tensor is undefined");
  if (t.dtype() != DType::F32)
    core::fatal(fmt::format("Only f32 tensors can be tracked, not {}", dtype_name(t.dtype())));
  auto leaf = std::make_shared<detail::Node>();
  leaf->id = id;
  leaf->name = "leaf";
  leaf->output_shapes = {t.shape()};
  return TensorAccess::with_node(t, std::move(leaf), 0);
}

Tensor track(const Tensor& t) { return track_as(t, NodeId::fresh()); }

Tensor track_receiver(const Tensor& t) {
  Tensor tracked = track(t);
  TensorAccess::node(tracked)->receiver = true;
  return tracked;
}

std::optional<NodeId> node_id(const Tensor& t) {
  if (!t.is_tracked()) return std::nullopt;
  return TensorAccess::node(t)->id;
}

std::optional<Tensor> Gradients::get(NodeId id) const {
  auto it = grads_.find(id);
  if (it == grads_.end()) return std::nullopt;
  return it->second;
}

std::optional<Tensor> Gradients::get(const Tensor& leaf) const {
  auto id = node_id(leaf);
  return id ? get(*id) : std::nullopt;
}

std::optional<Tensor> Gradients::remove(NodeId id) {
  auto it = grads_.find(id);
  if (it == grads_.end()) return std::nullopt;
  Tensor t = std::move(it->second);
  grads_.erase(it);
  return t;
}

// The sum runs under a guard and the first gradient is detached, so that held gradients do not
// carry a graph of their own.
void Gradients::accumulate(NodeId id, const Tensor& grad) {
  NoGradGuard pause;
  auto it = grads_.find(id);
  if (it == grads_.end())
    grads_.emplace(id, grad.detach());
  else
    it->second = add(it->second, grad);
}

std::vector<Tensor> record_op(std::string_view name, std::span<const Tensor> inputs,
                              std::vector<Tensor> outputs, BackwardFn backward) {
  if (recording_paused > 0) return outputs;
  bool any_tracked = false;
  for (const Tensor& t : inputs) any_tracked = any_tracked || t.is_tracked();
  if (!any_tracked) return outputs;
  auto node = std::make_shared<detail::Node>();
  node->id = NodeId::fresh();
  node->name = std::string(name);
  node->backward = std::move(backward);
  for (const Tensor& t : inputs) {
    node->input_shapes.push_back(t.defined() ? t.shape() : Shape{});
    if (t.is_tracked())
      node->inputs.push_back(detail::Node::Input{TensorAccess::node(t), TensorAccess::output_index(t)});
    else
      node->inputs.push_back(std::nullopt);
  }
  // Every output takes a slot in output_shapes, also one that is not f32 and stays untracked, so
  // that output_index matches the position in the operation's output list.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    node->output_shapes.push_back(outputs[i].shape());
    if (outputs[i].dtype() == DType::F32)
      outputs[i] = TensorAccess::with_node(outputs[i], node, static_cast<std::uint32_t>(i));
  }
  return outputs;
}

Tensor record_op(std::string_view name, std::span<const Tensor> inputs, Tensor output,
                 std::function<std::vector<std::optional<Tensor>>(const Tensor& output_grad)> backward) {
  std::vector<Tensor> outputs{std::move(output)};
  auto recorded = record_op(
      name, inputs, std::move(outputs),
      [backward = std::move(backward)](const std::vector<std::optional<Tensor>>& grads) {
        // The dereference relies on backward skipping nodes that no gradient reached: with a
        // single output, a visited node has slot 0 filled.
        return backward(*grads[0]);
      });
  return std::move(recorded[0]);
}

Gradients backward(const Tensor& root) {
  if (!root.is_tracked()) core::fatal("backward: the tensor is not tracked");
  if (root.numel() != 1)
    core::fatal(fmt::format("backward without a seed needs a one-element tensor, not {}",
                            shape_text(root.shape())));
  return backward(root, Tensor::ones(root.shape(), DType::F32, root.device()));
}

Gradients backward(const Tensor& root, const Tensor& seed) {
  if (!root.is_tracked()) core::fatal("backward: the tensor is not tracked");
  if (seed.shape() != root.shape() || seed.dtype() != DType::F32)
    core::fatal(fmt::format("backward: a seed of shape {} does not fit a root of shape {}",
                            shape_text(seed.shape()), shape_text(root.shape())));
  NoGradGuard pause;

  // Reverse post-order of a depth-first walk: every node comes before the nodes it consumes.
  std::vector<detail::Node*> order;
  {
    // An explicit stack instead of recursion, so a long chain of operations cannot overflow the
    // call stack. The raw pointers stay valid because root owns the graph throughout.
    std::unordered_set<detail::Node*> seen;
    std::vector<std::pair<detail::Node*, std::size_t>> stack;
    detail::Node* start = TensorAccess::node(root).get();
    stack.emplace_back(start, 0);
    seen.insert(start);
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < node->inputs.size()) {
        // The position advances before the push below: emplace_back may reallocate the stack,
        // after which node and next must not be touched.
        const auto& input = node->inputs[next++];
        if (input && seen.insert(input->node.get()).second) stack.emplace_back(input->node.get(), 0);
      } else {
        order.push_back(node);
        stack.pop_back();
      }
    }
    // With c = f(a, b) and b = g(a), the walk finishes a, b, c; reversed it is c, b, a. So a is
    // visited after both of its consumers have deposited their gradients.
    std::reverse(order.begin(), order.end());
  }

  std::unordered_map<detail::Node*, std::vector<std::optional<Tensor>>> pending;
  // Sums the gradients arriving at one output of a node. For m * m both inputs name the same node
  // and output, so the second deposit is added to the first. The resize changes nothing after the
  // first call.
  auto deposit = [&](detail::Node* node, std::uint32_t index, const Tensor& grad) {
    auto& slots = pending[node];
    slots.resize(node->output_shapes.size());
    if (slots[index])
      slots[index] = add(*slots[index], grad);
    else
      slots[index] = grad.detach();
  };
  deposit(TensorAccess::node(root).get(), TensorAccess::output_index(root), seed);

  Gradients result;
  for (detail::Node* node : order) {
    auto it = pending.find(node);
    // Nothing was deposited when every consumer gave nullopt for this input or was itself skipped.
    if (it == pending.end()) continue;
    std::vector<std::optional<Tensor>> output_grads = std::move(it->second);
    // Dropping the entry here frees its gradients once the node is done instead of at the end of
    // the pass.
    pending.erase(it);
    if (node->is_leaf()) {
      if (output_grads[0]) result.accumulate(node->id, *output_grads[0]);
      continue;
    }
    std::vector<std::optional<Tensor>> input_grads = node->backward(output_grads);
    if (input_grads.size() != node->inputs.size())
      core::fatal(fmt::format("Backward of {} gave {} gradients for {} inputs", node->name,
                              input_grads.size(), node->inputs.size()));
    for (std::size_t i = 0; i < input_grads.size(); ++i) {
      if (!node->inputs[i] || !input_grads[i]) continue;
      // The shape check is waived by the flag of the node that receives the gradient, not of the
      // operation that produced it.
      if (input_grads[i]->shape() != node->input_shapes[i] && !node->inputs[i]->node->receiver)
        core::fatal(fmt::format("Backward of {} gave a gradient of shape {} for input {} of shape {}",
                                node->name, shape_text(input_grads[i]->shape()), i,
                                shape_text(node->input_shapes[i])));
      deposit(node->inputs[i]->node.get(), node->inputs[i]->output_index, *input_grads[i]);
    }
  }
  return result;
}

}  // namespace vrenna::tensor
