#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "veva_clap_adapter/plugin_error.hpp"

namespace veva_clap_adapter {

// Every fallible product operation returns its value or one PluginError;
// nothing else signals failure across the product interfaces.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}     // NOLINT: implicit on purpose
  Result(PluginError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const PluginError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, PluginError> v_;
};

// Success without a value, or a PluginError.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(PluginError error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const PluginError& error() const { return *error_; }

 private:
  std::optional<PluginError> error_;
};

using Status = Result<void>;

inline Status success() { return Status(); }

}  // namespace veva_clap_adapter
