#pragma once
// The error of the viewer's shader library: a compute function the depth sort needs is not in it.
// Its description is what the viewer shows in place of the splats it cannot draw.

#include <stdexcept>
#include <string>

namespace ot {

class GaussianSplatRendererError : public std::runtime_error {
 public:
  enum class Case { missingComputeFunction };

  static GaussianSplatRendererError missingComputeFunction(std::string name) {
    return GaussianSplatRendererError(Case::missingComputeFunction, std::move(name));
  }

  Case errorCase() const { return case_; }
  const std::string& functionName() const { return functionName_; }
  std::string description() const { return "Missing compute function " + functionName_ + "."; }

 private:
  GaussianSplatRendererError(Case errorCase, std::string name)
      : std::runtime_error("Missing compute function " + name + "."), case_(errorCase), functionName_(std::move(name)) {}

  Case case_;
  std::string functionName_;
};

}  // namespace ot
