// Every tensor operation against a host reference, over shapes with 0, 1 and many elements.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "engine/tensor/clear.h"
#include "engine/tensor/ops.h"

namespace vrenna::tensor {
namespace {

// Holds tensor operations against host loops or literal results. The table-driven tests draw
// seeded host values, run the operation on the device, read the result back and compare it with a
// scalar reference, with broadcast_source telling which input element belongs to each output
// element. Many inputs are chosen so that f32 arithmetic on them is exact, which allows equality
// checks; a tolerance is used where rounding may differ. Literal cases cover what a host loop
// could not define, such as integer division by zero, and the last tests cover creation, buffer
// clearing and refused calls.
std::vector<float> random_floats(std::size_t n, float lo, float hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Draws as int and converts afterwards, so lo and hi, both inclusive, must lie in the int range
// whatever T is.
template <class T>
std::vector<T> random_ints(std::size_t n, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<T> v(n);
  for (T& x : v) x = static_cast<T>(dist(rng));
  return v;
}

// Index of the element of `from` (broadcast) that lands at flat index i of `to`.
std::size_t broadcast_source(const Shape& from, const Shape& to, std::size_t i) {
  // Peels coordinates off i from the last axis and rebuilds the index with the strides of `from`,
  // aligning the two shapes at their last axes. With from = {3, 1}, to = {2, 3, 4} and i = 17 the
  // coordinates are 1, 1, 1: the last axis has extent 1 and adds nothing, the middle one adds 1,
  // the first has no counterpart, so the result is 1.
  std::size_t src = 0, stride = 1;
  for (std::size_t d = to.size(); d-- > 0;) {
    // Divides by the extent, so this may be called only for shapes without a zero extent; callers
    // loop over the element count, which is 0 for the others.
    std::size_t coord = i % to[d];
    i /= to[d];
    std::size_t fd = d + from.size();
    // Compares before subtracting because both are unsigned. Leading axes that `from` lacks are
    // skipped, so their coordinate does not matter.
    if (fd >= to.size()) {
      std::size_t k = fd - to.size();
      // An axis of extent 1 is repeated: whatever the coordinate, the same element is read.
      if (from[k] != 1) src += coord * stride;
      stride *= from[k];
    }
  }
  return src;
}

void expect_close(const std::vector<float>& got, const std::vector<float>& want, float rel, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // A NaN difference fails every tolerance, so an expected NaN is matched by kind instead.
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
      continue;
    }
    // Relative above magnitude 1 and absolute below it, so that results near zero are not held to
    // a vanishing tolerance. A rel of 0 demands equality.
    float tol = rel * std::max(1.0f, std::fabs(want[i]));
    ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
  }
}

// Covers no elements, with the zero extent alone and between others, one element, small ranks 1
// and 2, and a longer run.
const std::vector<Shape> kShapes = {{0}, {1}, {7}, {3, 5}, {2, 0, 3}, {1000}};

TEST(UnaryOpsTest, FloatMathMatchesTheHost) {
  struct Case {
    const char* name;
    std::function<Tensor(const Tensor&)> op;
    std::function<float(float)> ref;
    float lo, hi, rel;
  };
  // The last number is the tolerance. Only exp, log and sigmoid get one, since their last bits may
  // differ between the device and the host library; the others must match exactly. The ranges keep
  // log away from zero and sqrt away from negative input.
  const Case cases[] = {
      {"exp", [](const Tensor& t) { return exp(t); }, [](float x) { return std::exp(x); }, -5, 5, 4e-7f},
      {"log", [](const Tensor& t) { return log(t); }, [](float x) { return std::log(x); }, 0.01f, 100, 4e-7f},
      {"sqrt", [](const Tensor& t) { return sqrt(t); }, [](float x) { return std::sqrt(x); }, 0, 100, 0},
      {"sigmoid", [](const Tensor& t) { return sigmoid(t); },
       [](float x) { return 1.0f / (1.0f + std::exp(-x)); }, -20, 20, 4e-7f},
      {"abs", [](const Tensor& t) { return abs(t); }, [](float x) { return std::fabs(x); }, -5, 5, 0},
      {"neg", [](const Tensor& t) { return -t; }, [](float x) { return -x; }, -5, 5, 0},
      {"square", [](const Tensor& t) { return square(t); }, [](float x) { return x * x; }, -5, 5, 0},
      {"clamp", [](const Tensor& t) { return clamp(t, -1.0, 2.0); },
       [](float x) { return x < -1 ? -1.0f : (x > 2 ? 2.0f : x); }, -5, 5, 0},
      {"sign", [](const Tensor& t) { return sign(t); },
       [](float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }, -5, 5, 0},
      {"add_scalar", [](const Tensor& t) { return t + 1.5; }, [](float x) { return x + 1.5f; }, -5, 5, 0},
      {"sub_scalar", [](const Tensor& t) { return t - 0.25; }, [](float x) { return x - 0.25f; }, -5, 5, 0},
      {"mul_scalar", [](const Tensor& t) { return 3.0 * t; }, [](float x) { return x * 3.0f; }, -5, 5, 0},
      {"div_scalar", [](const Tensor& t) { return t / 3.0; }, [](float x) { return x / 3.0f; }, -5, 5, 0},
  };
  for (const auto& c : cases)
    for (const Shape& shape : kShapes) {
      auto values = random_floats(shape_numel(shape), c.lo, c.hi, 11);
      Tensor out = c.op(Tensor::from_data(values, shape));
      // Checked apart from the values because an empty result would match any other empty shape by
      // its values alone.
      ASSERT_EQ(out.shape(), shape) << c.name;
      std::vector<float> want;
      for (float v : values) want.push_back(c.ref(v));
      expect_close(out.to_vector<float>(), want, c.rel, std::string(c.name) + " " + shape_text(shape));
    }
}

TEST(UnaryOpsTest, NaNStaysNaNAndClampKeepsIt) {
  const float nan = std::nanf("");
  Tensor t = Tensor::from_vector(std::vector<float>{nan, -3.0f, 4.0f});
  auto clamped = clamp(t, 0.0, 1.0).to_vector<float>();
  EXPECT_TRUE(std::isnan(clamped[0]));
  EXPECT_EQ(clamped[1], 0.0f);
  EXPECT_EQ(clamped[2], 1.0f);
  EXPECT_TRUE(std::isnan(sign(t).to_vector<float>()[0]));
  // NaN wins from either side: the first pair has it on the left and the second on the right.
  // std::max would return -3 for the second pair, so the host table below cannot check this.
  auto mx = maximum(t, Tensor::from_vector(std::vector<float>{0.0f, nan, 1.0f})).to_vector<float>();
  EXPECT_TRUE(std::isnan(mx[0]));
  EXPECT_TRUE(std::isnan(mx[1]));
  EXPECT_EQ(mx[2], 4.0f);
  EXPECT_EQ(less(t, t).to_bools(), (std::vector<bool>{false, false, false}));
  // Comparing a tensor with itself leaves NaN as the only element that differs.
  EXPECT_EQ(not_equal(t, t).to_bools(), (std::vector<bool>{true, false, false}));
}

// The reference works in double, which holds the sums, differences and products of the drawn
// values exactly. Comparisons return 1 or 0, and to_bool tells the checker to read the result as
// bools.
struct BinaryCase {
  const char* name;
  std::function<Tensor(const Tensor&, const Tensor&)> op;
  std::function<double(double, double)> ref;
  bool to_bool = false;
};

const BinaryCase kBinaryCases[] = {
    {"add", [](auto& a, auto& b) { return a + b; }, [](double x, double y) { return x + y; }},
    {"sub", [](auto& a, auto& b) { return a - b; }, [](double x, double y) { return x - y; }},
    {"mul", [](auto& a, auto& b) { return a * b; }, [](double x, double y) { return x * y; }},
    {"maximum", [](auto& a, auto& b) { return maximum(a, b); }, [](double x, double y) { return std::max(x, y); }},
    {"minimum", [](auto& a, auto& b) { return minimum(a, b); }, [](double x, double y) { return std::min(x, y); }},
    {"equal", [](auto& a, auto& b) { return equal(a, b); }, [](double x, double y) { return double(x == y); }, true},
    {"not_equal", [](auto& a, auto& b) { return not_equal(a, b); }, [](double x, double y) { return double(x != y); }, true},
    {"less", [](auto& a, auto& b) { return less(a, b); }, [](double x, double y) { return double(x < y); }, true},
    {"less_equal", [](auto& a, auto& b) { return less_equal(a, b); }, [](double x, double y) { return double(x <= y); }, true},
    {"greater", [](auto& a, auto& b) { return greater(a, b); }, [](double x, double y) { return double(x > y); }, true},
    {"greater_equal", [](auto& a, auto& b) { return greater_equal(a, b); }, [](double x, double y) { return double(x >= y); }, true},
};

// Besides equal shapes, these cover a missing leading axis, both sides expanding at once ({3, 1}
// with {1, 4} gives {3, 4}), a zero extent next to a broadcast axis, and a lower rank that also
// has an extent of 1.
const std::pair<Shape, Shape> kBroadcastPairs[] = {
    {{0}, {0}}, {{1}, {1}}, {{3, 4}, {3, 4}}, {{3, 4}, {4}}, {{3, 1}, {1, 4}},
    {{0, 4}, {4}}, {{2, 3, 4}, {3, 1}}, {{1}, {5}}, {{500}, {500}},
};

// Runs every operation over every shape pair. `make` supplies n values for a seed, which lets each
// element type choose a range that suits it; the operands use seeds 1 and 2 and so differ even
// when their shapes agree.
template <class T>
void check_binary(const std::function<std::vector<T>(std::size_t, unsigned)>& make, const char* type) {
  for (const auto& c : kBinaryCases)
    for (const auto& [sa, sb] : kBroadcastPairs) {
      auto va = make(shape_numel(sa), 1), vb = make(shape_numel(sb), 2);
      Tensor out = c.op(Tensor::from_data(va, sa), Tensor::from_data(vb, sb));
      Shape shape = broadcast_shapes(sa, sb);
      ASSERT_EQ(out.shape(), shape);
      std::string what = std::string(type) + " " + c.name + " " + shape_text(sa) + shape_text(sb);
      std::size_t n = shape_numel(shape);
      // Comparisons return Bool whatever the operand type, and reading a tensor as another host
      // type aborts, so the two kinds are read back differently.
      if (c.to_bool) {
        ASSERT_EQ(out.dtype(), DType::Bool) << what;
        auto got = out.to_bools();
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(got[i], c.ref(va[broadcast_source(sa, shape, i)], vb[broadcast_source(sb, shape, i)]) != 0) << what;
      } else {
        auto got = out.to_vector<T>();
        for (std::size_t i = 0; i < n; ++i) {
          T want = static_cast<T>(c.ref(va[broadcast_source(sa, shape, i)], vb[broadcast_source(sb, shape, i)]));
          ASSERT_EQ(got[i], want) << what << " at " << i;
        }
      }
    }
}

TEST(BinaryOpsTest, FloatsMatchTheHostWithBroadcasting) {
  // Values with few mantissa bits make every f32 result exact, so results compare equal.
  check_binary<float>([](std::size_t n, unsigned seed) {
    // Gives quarter steps from -10 to 10. A product is then a multiple of 1/16 no larger than 100,
    // at most 1600 sixteenths, far below the 2^24 that f32 counts exactly. So few distinct values
    // also make ties likely, which equal and less_equal need.
    auto v = random_ints<int>(n, -40, 40, seed);
    std::vector<float> f;
    for (int x : v) f.push_back(static_cast<float>(x) * 0.25f);
    return f;
  }, "f32");
  // Division is exact only where the host rounds the same way: compare with the f32 quotient.
  auto a = random_floats(64, -10, 10, 3), b = random_floats(64, 0.5f, 10, 4);
  // The divisors start at 0.5, so no quotient divides by zero or grows beyond 20.
  auto q = (Tensor::from_vector(a) / Tensor::from_vector(b)).to_vector<float>();
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(q[i], a[i] / b[i]);
}

TEST(BinaryOpsTest, IntegersMatchTheHostWithBroadcasting) {
  // With magnitudes up to 1000 a product stays within 1,000,000, so no i32 result overflows.
  check_binary<std::int32_t>([](std::size_t n, unsigned seed) { return random_ints<std::int32_t>(n, -1000, 1000, seed); }, "i32");
  check_binary<std::uint32_t>([](std::size_t n, unsigned seed) { return random_ints<std::uint32_t>(n, 0, 1000, seed); }, "u32");
}

TEST(BinaryOpsTest, IntegerDivisionIsDefinedEverywhere) {
  // Literal results are needed because the host leaves x / 0 and INT32_MIN / -1 undefined. The
  // pairs show truncation toward zero (-7 / 2 = -3), 0 for a zero divisor, and INT32_MIN kept
  // where the true quotient 2^31 does not fit.
  Tensor a = Tensor::from_vector(std::vector<std::int32_t>{7, -7, 5, INT32_MIN, 9});
  Tensor b = Tensor::from_vector(std::vector<std::int32_t>{2, 2, 0, -1, -3});
  EXPECT_EQ((a / b).to_vector<std::int32_t>(), (std::vector<std::int32_t>{3, -3, 0, INT32_MIN, -3}));
  Tensor u = Tensor::from_vector(std::vector<std::uint32_t>{10, 3});
  EXPECT_EQ((u / Tensor::from_vector(std::vector<std::uint32_t>{0, 2})).to_vector<std::uint32_t>(),
            (std::vector<std::uint32_t>{0, 1}));
  // u32 arithmetic wraps.
  EXPECT_EQ((u - 11.0).to_vector<std::uint32_t>(), (std::vector<std::uint32_t>{4294967295u, 4294967288u}));
}

TEST(BinaryOpsTest, RefusesMismatchedOperands) {
  // Starts the test binary afresh for each death check, since a plain fork would carry over only
  // the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Shapes align at the last axis, so 4 meets 3 here; the matching leading 3 does not help. The
  // brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(Tensor::zeros({3, 4}) + Tensor::zeros({3}), "Shapes \\[3, 4\\] and \\[3\\] cannot be broadcast together");
  EXPECT_DEATH(Tensor::zeros({3}) + Tensor::zeros({3}, DType::I32), "add: element types differ \\(f32 and i32\\)");
  EXPECT_DEATH(exp(Tensor::zeros({3}, DType::I32)), "exp: i32 tensors are not supported");
}

TEST(SelectionTest, WhereCastAndLogic) {
  Tensor cond = Tensor::from_bools({true, false, true}, {3});
  Tensor a = Tensor::from_data(std::vector<float>{1, 2, 3, 4, 5, 6}, {2, 3});
  Tensor b = Tensor::full({1}, -1.0);
  // The condition repeats over both rows and b over all elements, so the middle column takes -1 in
  // each row.
  EXPECT_EQ(where(cond, a, b).to_vector<float>(), (std::vector<float>{1, -1, 3, 4, -1, 6}));
  EXPECT_EQ(where(Tensor::from_bools({}, {0}), Tensor::zeros({0}), Tensor::zeros({0})).numel(), 0u);

  Tensor f = Tensor::from_vector(std::vector<float>{-1.7f, 0.0f, 2.9f, 3e9f, std::nanf(""), 300.0f});
  // Fractions are cut toward zero, 3e9 stops at the largest i32, and NaN becomes 0.
  EXPECT_EQ(cast(f, DType::I32).to_vector<std::int32_t>(), (std::vector<std::int32_t>{-1, 0, 2, INT32_MAX, 0, 300}));
  // Negative input stops at 0, while 3e9 fits and is exactly representable in f32, so it survives
  // unchanged.
  EXPECT_EQ(cast(f, DType::U32).to_vector<std::uint32_t>(), (std::vector<std::uint32_t>{0, 0, 2, 3000000000u, 0, 300}));
  EXPECT_EQ(cast(f, DType::U8).to_vector<std::uint8_t>(), (std::vector<std::uint8_t>{0, 0, 2, 255, 0, 255}));
  // Anything that is not equal to zero is true, and that includes NaN.
  EXPECT_EQ(cast(f, DType::Bool).to_bools(), (std::vector<bool>{true, false, true, true, true, true}));
  Tensor i = Tensor::from_vector(std::vector<std::int32_t>{-1, 5});
  // Between integer types the bits wrap instead of stopping at the range's end, unlike the float
  // casts above.
  EXPECT_EQ(cast(i, DType::U32).to_vector<std::uint32_t>(), (std::vector<std::uint32_t>{4294967295u, 5}));
  EXPECT_EQ(cast(i, DType::F32).to_vector<float>(), (std::vector<float>{-1.0f, 5.0f}));
  // Passing through bool normalises: both -1 and 5 come out as 1.
  EXPECT_EQ(cast(cast(i, DType::Bool), DType::F32).to_vector<float>(), (std::vector<float>{1.0f, 1.0f}));

  // The four positions of p and q together form the full truth table.
  Tensor p = Tensor::from_bools({true, true, false, false}, {4});
  Tensor q = Tensor::from_bools({true, false, true, false}, {4});
  EXPECT_EQ(logical_and(p, q).to_bools(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(logical_or(p, q).to_bools(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(logical_not(p).to_bools(), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(less_scalar(Tensor::from_vector(std::vector<std::uint32_t>{1, 5}), 3).to_bools(),
            (std::vector<bool>{true, false}));
}

TEST(ReductionTest, SumsAndMeansMatchTheHost) {
  // Mixes empty and tiny shapes with long ones, and puts the long axis first, last and alone, so
  // that both the reduced and the kept extent get large.
  const std::vector<Shape> shapes = {{0}, {1}, {7}, {3, 5}, {2, 0, 3}, {100000}, {3, 5000}, {4, 3, 2}, {3000, 3}};
  for (const Shape& shape : shapes) {
    std::size_t n = shape_numel(shape);
    // Quarter steps keep every partial sum exact in f32, so any summation order agrees.
    std::vector<float> values;
    // Values reach at most 2 in size, so even 100000 of them sum to no more than 800000 quarters,
    // which f32 still counts exactly.
    for (int x : random_ints<int>(n, -8, 8, 5)) values.push_back(x * 0.25f);
    Tensor t = Tensor::from_data(values, shape);
    double total = 0;
    for (float v : values) total += v;
    // The sum of no elements is 0 and still has shape {1}.
    EXPECT_EQ(sum(t).to_vector<float>(), std::vector<float>{static_cast<float>(total)}) << shape_text(shape);
    EXPECT_EQ(sum(t).shape(), Shape{1});
    // The mean of no elements is NaN, in contrast to the sum.
    if (n > 0) EXPECT_FLOAT_EQ(mean(t).item(), static_cast<float>(total / n)) << shape_text(shape);
    else EXPECT_TRUE(std::isnan(mean(t).item()));

    for (std::size_t axis = 0; axis < shape.size(); ++axis) {
      Tensor s = sum_dim(t, axis);
      Shape out_shape = shape;
      out_shape[axis] = 1;
      ASSERT_EQ(s.shape(), out_shape);
      // Everything before the axis folds into outer and everything after it into inner. For {4, 3,
      // 2} and axis 1 that is 4 and 2: element (o, j, k) lies at (o * 3 + j) * 2 + k and adds into
      // o * 2 + k.
      std::size_t outer = 1, inner = 1;
      for (std::size_t i = 0; i < axis; ++i) outer *= shape[i];
      for (std::size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
      std::vector<float> want(outer * inner, 0.0f);
      for (std::size_t o = 0; o < outer; ++o)
        for (std::size_t j = 0; j < shape[axis]; ++j)
          for (std::size_t k = 0; k < inner; ++k) want[o * inner + k] += values[(o * shape[axis] + j) * inner + k];
      EXPECT_EQ(s.to_vector<float>(), want) << shape_text(shape) << " axis " << axis;
      // Summing over an empty axis gives zeros and was checked above; its mean would divide by
      // zero, so only the sum is tested there.
      if (shape[axis] > 0) {
        auto m = mean_dim(t, axis).to_vector<float>();
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(m[i], want[i] / shape[axis]);
      }
    }
  }
  auto ints = random_ints<std::int32_t>(70000, -100000, 100000, 9);
  // Summed in 64 bits because 70000 values of up to 100000 could pass the i32 range; the cast
  // below then keeps the low 32 bits, as wrapping device sums would.
  std::int64_t itotal = 0;
  for (auto v : ints) itotal += v;
  EXPECT_EQ(sum(Tensor::from_vector(ints)).to_vector<std::int32_t>()[0], static_cast<std::int32_t>(itotal));
  std::vector<std::uint32_t> big(3, 0x80000000u);
  // Three times 2^31 is 2^32 + 2^31, which leaves 2^31.
  EXPECT_EQ(sum(Tensor::from_vector(big)).to_vector<std::uint32_t>()[0], 0x80000000u) << "u32 sums wrap";
}

TEST(MovementTest, SliceCatPermuteReshape) {
  std::vector<float> v(24);
  // Each value is its own flat index, (a * 3 + b) * 4 + c for element (a, b, c), so the expected
  // lists below can be read as positions.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
  Tensor t = Tensor::from_data(v, {2, 3, 4});

  Tensor s = slice(t, 2, 1, 3);
  EXPECT_EQ(s.shape(), (Shape{2, 3, 2}));
  EXPECT_EQ(s.to_vector<float>(), (std::vector<float>{1, 2, 5, 6, 9, 10, 13, 14, 17, 18, 21, 22}));
  // The end is exclusive, so equal bounds are allowed and give an empty tensor.
  EXPECT_EQ(slice(t, 1, 2, 2).numel(), 0u);
  EXPECT_EQ(slice(t, 0, 1, 2).to_vector<float>(), std::vector<float>(v.begin() + 12, v.end()));

  // Joins columns 0 and 3. The middle part has extent 0 along the joined axis: it adds nothing,
  // but its other extents must still fit.
  Tensor c = cat({slice(t, 2, 0, 1), Tensor::zeros({2, 3, 0}), slice(t, 2, 3, 4)}, 2);
  EXPECT_EQ(c.shape(), (Shape{2, 3, 2}));
  EXPECT_EQ(c.to_vector<float>(), (std::vector<float>{0, 3, 4, 7, 8, 11, 12, 15, 16, 19, 20, 23}));
  Tensor rows = cat({Tensor::from_data(std::vector<std::uint32_t>{1, 2}, {1, 2}),
                     Tensor::from_data(std::vector<std::uint32_t>{3, 4, 5, 6}, {2, 2})}, 0);
  EXPECT_EQ(rows.to_vector<std::uint32_t>(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));

  // The list names the source axis of each output axis, so the last axis of t moves to the front.
  // Output element (a, b, d) comes from input element (b, d, a), as the loops below check.
  Tensor p = permute(t, {2, 0, 1});
  EXPECT_EQ(p.shape(), (Shape{4, 2, 3}));
  auto pv = p.to_vector<float>();
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 2; ++b)
      for (std::size_t d = 0; d < 3; ++d) ASSERT_EQ(pv[(a * 2 + b) * 3 + d], v[(b * 3 + d) * 4 + a]);
  // {1, 2, 0} is the inverse order: it puts the axis moved to the front back at the end.
  EXPECT_EQ(permute(permute(t, {2, 0, 1}), {1, 2, 0}).to_vector<float>(), v);
  // Repeats the check for one-byte elements, six of which do not fill whole 32-bit words.
  Tensor bytes = Tensor::from_data(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}, {2, 3});
  EXPECT_EQ(permute(bytes, {1, 0}).to_vector<std::uint8_t>(), (std::vector<std::uint8_t>{1, 4, 2, 5, 3, 6}));

  // The open extent follows from the element count: 24 / 6 = 4.
  Tensor r = t.reshape({6, Tensor::kInferred});
  EXPECT_EQ(r.shape(), (Shape{6, 4}));
  EXPECT_TRUE(r.buffer().same_as(t.buffer()));
  Tensor cl = t.clone();
  EXPECT_FALSE(cl.buffer().same_as(t.buffer()));
  EXPECT_EQ(cl.to_vector<float>(), v);
  EXPECT_EQ(broadcast_to(Tensor::from_data(std::vector<float>{1, 2}, {2, 1}), {2, 3}).to_vector<float>(),
            (std::vector<float>{1, 1, 1, 2, 2, 2}));
}

TEST(MovementTest, GatherAndIndexAddRows) {
  Tensor t = Tensor::from_data(std::vector<float>{0, 1, 10, 11, 20, 21}, {3, 2});
  // Holds a repeated row and an index equal to the row count, the first one out of range. The
  // gather below reads zeros for it, and the addition further down drops its source row.
  Tensor index = Tensor::from_vector(std::vector<std::uint32_t>{2, 0, 2, 3});
  Tensor g = gather_rows(t, index);
  EXPECT_EQ(g.shape(), (Shape{4, 2}));
  EXPECT_EQ(g.to_vector<float>(), (std::vector<float>{20, 21, 0, 1, 20, 21, 0, 0})) << "index 3 is past the rows";
  // No indices give zero rows but keep the column count.
  EXPECT_EQ(gather_rows(t, Tensor::from_vector(std::vector<std::uint32_t>{})).shape(), (Shape{0, 2}));
  // In a 1-D tensor each element counts as a row.
  Tensor ids = Tensor::from_vector(std::vector<std::uint32_t>{7, 8, 9});
  EXPECT_EQ(gather_rows(ids, Tensor::from_vector(std::vector<std::uint32_t>{2, 2, 0})).to_vector<std::uint32_t>(),
            (std::vector<std::uint32_t>{9, 9, 7}));

  Tensor added = index_add_rows(t, index, Tensor::ones({4, 2}));
  // Row 2 is named twice and gains 2, row 0 gains 1, and row 1 is not named and stays as it was.
  EXPECT_EQ(added.to_vector<float>(), (std::vector<float>{1, 2, 10, 11, 22, 23}));
  EXPECT_EQ(t.to_vector<float>(), (std::vector<float>{0, 1, 10, 11, 20, 21})) << "the target is not changed";
}

TEST(CreationTest, FillsAndTransfers) {
  EXPECT_EQ(Tensor::zeros({2, 2}).to_vector<float>(), std::vector<float>(4, 0.0f));
  EXPECT_EQ(Tensor::ones({3}, DType::I32).to_vector<std::int32_t>(), std::vector<std::int32_t>(3, 1));
  EXPECT_EQ(Tensor::full({2}, -2.5).to_vector<float>(), std::vector<float>(2, -2.5f));
  // Filling converts like a cast, so 300 stops at 255 for U8.
  EXPECT_EQ(Tensor::full({2}, 300.0, DType::U8).to_vector<std::uint8_t>(), std::vector<std::uint8_t>(2, 255));
  EXPECT_EQ(Tensor::full({2}, 1.0, DType::Bool).to_bools(), std::vector<bool>(2, true));
  EXPECT_EQ(Tensor::arange(4).to_vector<std::uint32_t>(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  Tensor empty = Tensor::zeros({0, 3});
  EXPECT_EQ(empty.numel(), 0u);
  EXPECT_TRUE(empty.to_vector<float>().empty());
  // An empty shape means rank 0 with one element, the empty product, and not an empty tensor.
  Tensor one = Tensor::from_data(std::vector<float>{4.5f}, {});
  EXPECT_EQ(one.rank(), 0u);
  EXPECT_EQ(one.item(), 4.5f);
  EXPECT_EQ((one + 1.0).item(), 5.5f);
  Tensor wrapped = Tensor::from_buffer(one.buffer(), {1}, DType::F32);
  // Wraps the same storage under another shape. Reading 4.5 also shows that the addition above
  // wrote to a new buffer.
  EXPECT_EQ(wrapped.to_vector<float>(), std::vector<float>{4.5f});
}

TEST(CreationTest, ClearBuffersZeroesEveryWordOfEachBuffer) {
  // Lengths around the 64-word span of an invocation and the 256 invocations of a work-group, so
  // each buffer's chunks start part-way into a work-group; six and eight buffers, and nine, one
  // more than a dispatch takes.
  const auto device = gpu::Device::shared();
  // 64 words times 256 invocations is 16384, so that length fills exactly one work-group and 16385
  // leaves a single word for a second.
  const std::vector<std::vector<std::size_t>> cases = {{1},
                                                       {63, 64, 65},
                                                       {1, 16385, 129, 3},
                                                       {5, 70, 1, 64, 200, 16384},
                                                       {2, 300, 64, 1, 9000, 65, 128, 7},
                                                       {5, 70, 1, 64, 200, 3, 1, 2, 129}};
  for (const auto& lengths : cases) {
    std::vector<gpu::Buffer> buffers;
    for (const std::size_t n : lengths) {
      buffers.push_back(gpu::Buffer::of<std::uint32_t>(device, n));
      // Every word starts non-zero, so one that the clear misses shows up in the read-back.
      buffers.back().fill<std::uint32_t>(0xDEADBEEFu, 0, n);
    }
    // A braced argument list has its length fixed in the source, so each buffer count needs its
    // own call. The default branch takes exactly nine; a table entry with a new count needs a new
    // case.
    switch (buffers.size()) {
      case 1: clear_buffers({buffers[0]}); break;
      case 3: clear_buffers({buffers[0], buffers[1], buffers[2]}); break;
      case 4: clear_buffers({buffers[0], buffers[1], buffers[2], buffers[3]}); break;
      case 6: clear_buffers({buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5]}); break;
      case 8:
        clear_buffers({buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5], buffers[6], buffers[7]});
        break;
      default:
        clear_buffers({buffers[0], buffers[1], buffers[2], buffers[3], buffers[4], buffers[5], buffers[6], buffers[7],
                       buffers[8]});
        break;
    }
    // Reads each buffer in full, so a clear that stops short at a chunk boundary is caught
    // together with the buffer and length it happened in.
    for (std::size_t i = 0; i < buffers.size(); ++i)
      EXPECT_EQ(buffers[i].download<std::uint32_t>(lengths[i]), std::vector<std::uint32_t>(lengths[i], 0u))
          << "buffer " << i << " of " << buffers.size() << ", " << lengths[i] << " words";
  }
}

TEST(CreationDeathTest, RefusesWrongHostTypesAndSizes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)Tensor::zeros({2}).to_vector<std::int32_t>(), "Reading a f32 tensor as i32 values");
  EXPECT_DEATH(Tensor::from_data(std::vector<float>{1, 2, 3}, {2, 2}), "3 values do not fill a tensor of shape \\[2, 2\\]");
  EXPECT_DEATH(Tensor::zeros({6}).reshape({4, 2}), "Cannot reshape \\[6\\] into \\[4, 2\\]");
  // The range is half-open, so 4 lies one past the largest end allowed for three elements.
  EXPECT_DEATH(slice(Tensor::zeros({3}), 0, 2, 4), "slice: \\[2, 4\\) is out of range");
  // Joining along axis 0 requires equal column counts, and 3 does not match 4.
  EXPECT_DEATH(cat({Tensor::zeros({2, 3}), Tensor::zeros({2, 4})}, 0), "cat: a f32 tensor of shape \\[2, 4\\] does not join");
  // Both entries are valid axes; the refusal is about the repeat, which would leave axis 1 out.
  EXPECT_DEATH(permute(Tensor::zeros({2, 3}), {0, 0}), "permute: \\(0, 0\\) is not a permutation");
}

}  // namespace
}  // namespace vrenna::tensor
