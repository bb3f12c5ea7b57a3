#pragma once
// The shape of the reconstruction's error enumerations: a case, and the one user-facing English
// description made from the case and its values when the error is raised.

#include <exception>
#include <string>

namespace ot {

template <typename CaseType>
class DescribedError : public std::exception {
 public:
  using Case = CaseType;
  Case kind() const noexcept { return case_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 protected:
  DescribedError(Case kind, std::string description) : case_(kind), description_(std::move(description)) {}

 private:
  Case case_;
  std::string description_;
};

}  // namespace ot
