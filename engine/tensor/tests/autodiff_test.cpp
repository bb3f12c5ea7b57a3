// Gradients of the tape against central finite differences through composite expressions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::tensor {
namespace {

// Holds the tape's gradients against two kinds of reference: numeric slopes for composite
// expressions, and hand-worked values or untracked tensor arithmetic for the rest. For the numeric
// kind, random_input draws host values, and check_gradients runs an expression once on tracked
// copies and then twice per input element on plain ones. The other tests look gradients up by
// tensor or by parameter id, pass explicit seeds where the root has several elements, and attach
// their own backward functions through record_op. The death tests at the end pin the messages of
// refused calls.
struct Input {
  Shape shape;
  std::vector<float> values;
};

// Draws from a generator seeded per input, so a failing case repeats with the same values; a case
// with two inputs gives them different seeds so that they do not hold the same numbers.
Input random_input(Shape shape, float lo, float hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  Input in{shape, std::vector<float>(shape_numel(shape))};
  for (float& v : in.values) v = dist(rng);
  return in;
}

using Expression = std::function<Tensor(const std::vector<Tensor>&)>;

// Compares the tape's gradient of every input with central differences of the expression.
void check_gradients(const std::string& name, const Expression& f, const std::vector<Input>& inputs) {
  // The tracked tensors stay alive past the evaluation because the gradients are looked up by them
  // below.
  std::vector<Tensor> tracked;
  for (const Input& in : inputs) tracked.push_back(track(Tensor::from_data(in.values, in.shape)));
  Tensor loss = f(tracked);
  // An unseeded backward aborts on more than one element, so the size is checked first. A failed
  // ASSERT leaves only this helper, and the caller's loop goes on to the next case.
  ASSERT_EQ(loss.numel(), 1u) << name;
  ASSERT_TRUE(loss.is_tracked()) << name;
  Gradients grads = backward(loss);

  // The step balances two errors: the truncation error grows with its square, while f32 rounding
  // is divided by it. Near a loss of 10 neighbouring floats lie about 1e-6 apart, which gives
  // about 5e-5 in the slope here but 5e-3 with a step of 1e-4, more than the absolute tolerance
  // below.
  const float eps = 1e-2f;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    auto grad = grads.get(tracked[k]);
    ASSERT_TRUE(grad) << name << ": no gradient for input " << k;
    // Matters for broadcast inputs: a {1, 4} input used at {3, 4} must get its gradient summed
    // back to {1, 4}.
    ASSERT_EQ(grad->shape(), inputs[k].shape) << name;
    auto analytic = grad->to_vector<float>();
    for (std::size_t j = 0; j < inputs[k].values.size(); ++j) {
      // Rebuilds every input from the unshifted host values on each call, so that a shift of one
      // element never leaks into the next evaluation.
      auto eval = [&](float delta) {
        std::vector<Tensor> plain;
        for (std::size_t m = 0; m < inputs.size(); ++m) {
          std::vector<float> v = inputs[m].values;
          if (m == k) v[j] += delta;
          plain.push_back(Tensor::from_data(v, inputs[m].shape));
        }
        return static_cast<double>(f(plain).item());
      };
      double numeric = (eval(eps) - eval(-eps)) / (2.0 * eps);
      // The absolute part covers slopes near zero and the relative part large ones: a slope of 2
      // may be off by 0.003 + 0.02 = 0.023.
      EXPECT_NEAR(analytic[j], numeric, 3e-3 + 1e-2 * std::fabs(numeric))
          << name << ": input " << k << " element " << j;
    }
  }
}

TEST(AutodiffTest, CompositeExpressionsMatchFiniteDifferences) {
  struct Case {
    const char* name;
    Expression f;
    std::vector<Input> inputs;
  };
  // Expressions with a kink or jump (abs, clamp, maximum, where) agree with differences only if no
  // drawn value lies within the step of it, so a changed seed or range can fail a correct
  // gradient.
  const std::vector<Case> cases = {
      {"sigmoid-mul-exp-div",
       [](const std::vector<Tensor>& t) { return sum(sigmoid(t[0]) * t[1] + exp(t[0] / 4.0) / (t[1] * t[1] + 1.0)); },
       {random_input({2, 3}, -2, 2, 1), random_input({2, 3}, -2, 2, 2)}},
      {"broadcast-sqrt-log-mean",
       [](const std::vector<Tensor>& t) { return mean(sqrt(square(t[0]) + 1.0) * log(t[1] * t[1] + 1.0) - t[1]); },
       {random_input({3, 4}, -2, 2, 3), random_input({1, 4}, -2, 2, 4)}},
      {"reuse-accumulates",
       [](const std::vector<Tensor>& t) { return sum(t[0] * t[0] + t[0] * 3.0 - (2.0 * t[0]) / t[1]); },
       {random_input({5}, -1, 1, 5), random_input({1}, 1, 2, 6)}},
      {"cat-permute-slice-reshape",
       [](const std::vector<Tensor>& t) {
         Tensor joined = cat({t[0], t[1] * 2.0}, 1);                 // [2, 5]
         Tensor p = permute(joined, {1, 0});                           // [5, 2]
         // Keeps columns 1 to 3 of the joined tensor. The first column of t[0] and the last of
         // t[1] therefore do not reach the loss, and their gradients must be zeros.
         Tensor s = slice(p, 0, 1, 4).reshape({3, 2});                 // [3, 2]
         Tensor w = Tensor::from_data(std::vector<float>{1, -2, 3, 0.5f, -1, 2}, {3, 2});
         // s enters twice, so its gradient is 2 * s * w, the sum of two paths.
         return sum(s * w * s);
       },
       {random_input({2, 2}, -1, 1, 7), random_input({2, 3}, -1, 1, 8)}},
      {"gather-repeated-rows",
       [](const std::vector<Tensor>& t) {
         // Row 2 is taken three times with weights 1, 3 and 4, so its gradient is 2 * 8 * x. Row 0
         // gets 2 * 2 * x, and row 1 is never taken and gets zeros.
         Tensor idx = Tensor::from_vector(std::vector<std::uint32_t>{2, 0, 2, 2});
         return sum(square(gather_rows(t[0], idx)) * Tensor::from_data(std::vector<float>{1, 2, 3, 4}, {4, 1}));
       },
       {random_input({3, 2}, -1, 1, 9)}},
      {"sum-dim-mean-dim-abs-clamp",
       [](const std::vector<Tensor>& t) {
         Tensor a = sum_dim(abs(t[0]) * t[1], 0);          // [1, 3]
         // The mean over three columns divides by 3 and the later factor 3.0 cancels it, so this
         // term adds 1 to the gradient of each unclamped element and 0 to the others.
         Tensor b = mean_dim(clamp(t[0], -0.5, 0.5), 1);   // [2, 1]
         return sum(a * a) + sum(b * 3.0);
       },
       {random_input({2, 3}, -1, 1, 10), random_input({3}, -1, 1, 11)}},
      {"maximum-minimum-where",
       [](const std::vector<Tensor>& t) {
         // The larger operand gets a factor of 2 and the smaller a factor of 1, so swapping the
         // two gradients would show.
         Tensor m = maximum(t[0], t[1]) * 2.0 + minimum(t[0], t[1]);
         return sum(where(greater_scalar(t[0], 0.0), m * t[0], -m));
       },
       {random_input({6}, -1, 1, 12), random_input({6}, -1, 1, 13)}},
      {"broadcast-to-and-index-add",
       [](const std::vector<Tensor>& t) {
         // Source rows 0 and 1 both land on target row 1, and source row 2 on target row 0. The
         // gradient of t[1] must follow the same index back, and that of t[0] sums over its two
         // broadcast rows.
         Tensor idx = Tensor::from_vector(std::vector<std::uint32_t>{1, 1, 0});
         Tensor added = index_add_rows(broadcast_to(t[0], {2, 3}), idx, t[1]);
         return sum(added * added);
       },
       {random_input({1, 3}, -1, 1, 14), random_input({3, 3}, -1, 1, 15)}},
  };
  for (const Case& c : cases) check_gradients(c.name, c.f, c.inputs);
}

TEST(AutodiffTest, ParametersKeepTheirIdAcrossReplacement) {
  Param p(Tensor::from_vector(std::vector<float>{1, 2, 3}));
  NodeId id = p.id();
  // Each factor contributes the other one, {1, 2, 3}, and the lookup by id returns their sum.
  Gradients g1 = backward(sum(p.tracked() * p.tracked()));
  EXPECT_EQ(g1.get(id)->to_vector<float>(), (std::vector<float>{2, 4, 6}))
      << "two leaves of one parameter add into one gradient";
  // The new value has two elements instead of three: the id survives a change of shape, and the
  // next gradient takes the new shape.
  p.replace(Tensor::from_vector(std::vector<float>{5, 6}));
  EXPECT_EQ(p.id(), id);
  Gradients g2 = backward(sum(p.tracked() * 3.0));
  EXPECT_EQ(g2.get(id)->to_vector<float>(), (std::vector<float>{3, 3}));
  EXPECT_NE(Param(Tensor::zeros({1})).id(), id);
  EXPECT_NE(track(Tensor::zeros({1})).is_tracked(), false);
}

TEST(AutodiffTest, UntrackedTensorsRecordNothing) {
  Tensor a = Tensor::from_vector(std::vector<float>{1, 2});
  Tensor b = track(Tensor::from_vector(std::vector<float>{3, 4}));
  EXPECT_FALSE((a * 2.0).is_tracked());
  Tensor mixed = a * b;
  EXPECT_TRUE(mixed.is_tracked());
  Gradients g = backward(sum(mixed));
  // Only the leaf b has an entry; neither the intermediate product nor the untracked a is counted.
  EXPECT_EQ(g.size(), 1u);
  EXPECT_EQ(g.get(b)->to_vector<float>(), (std::vector<float>{1, 2}));
  EXPECT_FALSE(g.get(a));
  EXPECT_FALSE(mixed.detach().is_tracked());
  EXPECT_FALSE(less(b, b).is_tracked()) << "bool results are never tracked";
  {
    // Recording is off until the guard leaves this scope; the check after the block makes sure
    // that it comes back on.
    NoGradGuard guard;
    EXPECT_FALSE((b * 2.0).is_tracked());
  }
  EXPECT_TRUE((b * 2.0).is_tracked());
}

TEST(AutodiffTest, ClampAndSigmoidGradientsAtTheEdges) {
  // The clamp passes the gradient at and between its bounds only; NaN and infinite inputs outside
  // pass none. The sigmoid's gradient rounds as g * (s * (1 - s)) computed step by step.
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> x{nan, -inf, -2.0f, -0.5f, -0.0f, 0.25f, 0.5f, 3.0f, inf};
  // Distinct seeds tell in the result which positions let the gradient through.
  const std::vector<float> g{1, 2, 3, 4, 5, 6, 7, 8, 9};
  Param p(Tensor::from_vector(x));
  const Tensor seed = Tensor::from_vector(g);
  const auto clamped = backward(clamp(p.tracked(), -0.5, 0.5), seed).get(p.id())->to_vector<float>();
  EXPECT_EQ(clamped, (std::vector<float>{0, 0, 0, 4, 5, 6, 7, 0, 0}));
  const auto unbounded = backward(clamp_min(p.tracked(), 0.0), seed).get(p.id())->to_vector<float>();
  // Negative zero passes because it compares equal to the bound, and positive infinity passes
  // because there is no upper bound.
  EXPECT_EQ(unbounded, (std::vector<float>{0, 0, 0, 0, 5, 6, 7, 8, 9}));

  const std::vector<float> y{-30.0f, -4.5f, -0.1f, 0.0f, 0.3f, 2.0f, 17.0f, 1e-3f, -1e-3f};
  Param q(Tensor::from_vector(y));
  const auto got = backward(sigmoid(q.tracked()), seed).get(q.id())->to_vector<float>();
  const Tensor s = sigmoid(Tensor::from_vector(y));
  // Built in the stated order and compared exactly. Grouping it as (g * s) * (1 - s) could change
  // the last bit and fail.
  const auto expected = (seed * (s * (-s + 1.0))).to_vector<float>();
  EXPECT_EQ(got, expected);
}

TEST(AutodiffTest, ProductAndSliceGradientsRoundLikeTheirSteps) {
  // Products and quotients of one shape compute both gradients together; they must round as the
  // separate operations do. A slice's gradient is the seed in place and zeros around it.
  const std::vector<float> av{1.5f, -2.0f, 0.3f, 7.0f, -0.01f, 3.0f}, bv{0.7f, 4.0f, -1.1f, 0.002f, 9.0f, -3.0f};
  const std::vector<float> gv{1.0f, -0.5f, 2.5f, 0.125f, -8.0f, 3.3f};
  const Tensor a0 = Tensor::from_data(av, {2, 3}), b0 = Tensor::from_data(bv, {2, 3}), g = Tensor::from_data(gv, {2, 3});
  struct Case {
    const char* name;
    std::function<Tensor(const Tensor&, const Tensor&)> op;
    Tensor grad_a, grad_b;
  };
  // The references come from untracked operations, so their grouping is part of the expectation:
  // for the divisor, g * a and b * b are formed first, then divided, then negated.
  const std::vector<Case> cases{
      {"mul", [](const Tensor& x, const Tensor& y) { return x * y; }, g * b0, g * a0},
      {"div", [](const Tensor& x, const Tensor& y) { return x / y; }, g / b0, -((g * a0) / (b0 * b0))},
  };
  for (const Case& c : cases) {
    Param a(a0), b(b0);
    const Gradients grads = backward(c.op(a.tracked(), b.tracked()), g);
    EXPECT_EQ(grads.get(a.id())->to_vector<float>(), c.grad_a.to_vector<float>()) << c.name;
    EXPECT_EQ(grads.get(b.id())->to_vector<float>(), c.grad_b.to_vector<float>()) << c.name;
  }

  std::vector<float> xv(2 * 4 * 3);
  for (std::size_t i = 0; i < xv.size(); ++i) xv[i] = static_cast<float>(i);
  Param x(Tensor::from_data(xv, {2, 4, 3}));
  std::vector<float> seed(2 * 2 * 3);
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = 100.0f + static_cast<float>(i);
  const auto got = backward(slice(x.tracked(), 1, 1, 3), Tensor::from_data(seed, {2, 2, 3})).get(x.id())->to_vector<float>();
  std::vector<float> expected(xv.size(), 0.0f);
  // Row r of the slice is row r + 1 of the four in block o. For o = 1, r = 0, k = 0, seed[6] = 106
  // must land at expected[15].
  for (std::size_t o = 0; o < 2; ++o)
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t k = 0; k < 3; ++k) expected[(o * 4 + r + 1) * 3 + k] = seed[(o * 2 + r) * 3 + k];
  EXPECT_EQ(got, expected);
}

TEST(AutodiffTest, CustomOperationsRunTheirOwnBackward) {
  // A two-output operation: y0 = 2x, y1 = x (computed outside the tape). Only y0 reaches the
  // loss, so its backward sees no gradient for y1.
  Tensor x = track(Tensor::from_vector(std::vector<float>{1, -2, 3}));
  // Captured by reference, so it must outlive every backward run over the recorded node, including
  // the seeded one at the end.
  int calls = 0;
  std::vector<Tensor> outs;
  {
    Tensor plain = x.detach();
    outs = {plain * 2.0, plain.clone()};
  }
  Tensor inputs[] = {x};
  // The callback gets one optional gradient per output, in output order, and returns one per
  // input.
  auto recorded = record_op("double_and_copy", inputs, outs, [&calls](const std::vector<std::optional<Tensor>>& g) {
    ++calls;
    EXPECT_TRUE(g[0]);
    EXPECT_FALSE(g[1]);
    return std::vector<std::optional<Tensor>>{*g[0] * 2.0};
  });
  ASSERT_EQ(recorded.size(), 2u);
  Tensor loss = sum(recorded[0] * Tensor::from_vector(std::vector<float>{1, 10, 100}));
  Gradients g = backward(loss);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(g.get(x)->to_vector<float>(), (std::vector<float>{2, 20, 200}));

  // Seeded backward of a non-scalar root.
  Gradients seeded = backward(recorded[0], Tensor::from_vector(std::vector<float>{1, 1, 0.5f}));
  // The same recorded node is walked a second time, so a backward run must leave the tape usable.
  // Doubling the seed {1, 1, 0.5} gives {2, 2, 1}.
  EXPECT_EQ(seeded.get(x)->to_vector<float>(), (std::vector<float>{2, 2, 1}));
}

TEST(AutodiffTest, AReceiverTakesAGradientOfAnyShape) {
  // A one-element receiver beside a real input: the operation hands it a three-element gradient,
  // which a plain leaf of that shape would refuse.
  Tensor x = track(Tensor::from_vector(std::vector<float>{1, 2}));
  Tensor receiver = track_receiver(Tensor::zeros({1}));
  Tensor inputs[] = {x, receiver};
  Tensor y = record_op("with_receiver", inputs, x.detach() * 1.0, [](const Tensor& g) {
    // The second entry belongs to the receiver and reaches the caller unchanged, although the
    // receiver itself has one element.
    return std::vector<std::optional<Tensor>>{g, Tensor::from_vector(std::vector<float>{4, 5, 6})};
  });
  Gradients g = backward(sum(y));
  EXPECT_EQ(g.get(x)->to_vector<float>(), (std::vector<float>{1, 1}));
  EXPECT_EQ(g.get(receiver)->to_vector<float>(), (std::vector<float>{4, 5, 6}));
}

TEST(AutodiffDeathTest, RefusesWhatCannotBeDifferentiated) {
  // A forked child keeps only the calling thread; this style starts the test binary afresh for
  // each death check instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(backward(Tensor::zeros({1})), "backward: the tensor is not tracked");
  EXPECT_DEATH(backward(track(Tensor::zeros({2}))), "backward without a seed needs a one-element tensor");
  EXPECT_DEATH(track(Tensor::zeros({2}, DType::I32)), "Only f32 tensors can be tracked");
  EXPECT_DEATH(
      {
        Tensor x = track(Tensor::zeros({2}));
        Tensor inputs[] = {x};
        Tensor y = record_op("bad", inputs, x.detach() * 1.0, [](const Tensor&) {
          // Three elements for a two-element plain leaf: backward must refuse this and name the
          // operation, the input and both shapes.
          return std::vector<std::optional<Tensor>>{Tensor::zeros({3})};
        });
        backward(sum(y));
      },
      "Backward of bad gave a gradient of shape \\[3\\] for input 0 of shape \\[2\\]");
}

}  // namespace
}  // namespace vrenna::tensor
