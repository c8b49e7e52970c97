#include "ostrel_service/tree_budget.hpp"

#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ostrel_service {

TreeLease::TreeLease(TreeLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

TreeLease& TreeLease::operator=(TreeLease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void TreeLease::release() noexcept {
  // The tree is freed by now; its pages go back before the next line may
  // build one, or the room would be bounded but the memory not.
  if (bytes_ >= TREE_TRIM_FROM_BYTES) platform::return_free_memory();
  if (budget_ != nullptr) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

TreeLease TreeBudget::acquire(std::size_t bytes) {
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  // First come, first served: a stream of small lines must not keep a large
  // one waiting for ever.
  const std::uint64_t ticket = next_ticket_++;
  room_.wait(lock, [&] { return ticket == serving_ && used_ + bytes <= capacity_; });
  used_ += bytes;
  ++serving_;
  room_.notify_all();
  return TreeLease(this, bytes);
}

std::size_t TreeBudget::used() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

std::size_t TreeBudget::waiting() const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ticket_ - serving_);
}

void TreeBudget::give_back(std::size_t bytes) noexcept {
  const std::lock_guard lock(mutex_);
  used_ -= bytes;
  room_.notify_all();
}

TreeLease acquire_for_line(TreeBudget& budget, std::string_view line) {
  return budget.acquire(tree_cost(line.size(), service_proto::json_value_count(line)));
}

}  // namespace ostrel_service
