#include "logging/function_name.h"

#include <cstring>

namespace QnOrbLogging {

std::string TidyFunctionName(const char* name) {
  if (name == nullptr || *name == '\0') return std::string();
  std::string tidy(name);
  if (tidy.size() > 20 && std::string_view(tidy).starts_with(kAnonymousNamespacePrefix)) {
    tidy.erase(0, kAnonymousNamespacePrefix.size());
  }
  if (tidy.size() > 2 && std::string_view(tidy).ends_with("()")) {
    const size_t lambda = tidy.find("<lambda_");
    if (lambda != std::string::npos) {
      // Keeps the 7 characters of "<lambda", so "<lambda_2>::operator()" ends as "<lambda>".
      tidy.resize(lambda + 7);
      tidy += '>';
    }
  }
  tidy += ": ";
  return tidy;
}

std::string QualifyFunctionName(std::string_view prettyFunction) {
  detail::NameSink counter;
  detail::Qualify(prettyFunction, counter);
  std::string result(counter.length, '\0');
  detail::NameSink writer{result.data(), 0};
  detail::Qualify(prettyFunction, writer);
  return result;
}

}  // namespace QnOrbLogging
