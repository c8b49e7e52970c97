#pragma once

// Room for the parsed trees of the lines being handled, shared by every
// connection. A line's tree costs about a hundred and fifty bytes per JSON
// value however short the value's text, so a line of many tiny values costs
// tens of times its size; many such lines at once would make the service
// hold gigabytes. Each line takes its share before it is parsed and waits
// for room rather than being refused: one line of the longest size always
// fits, so every line the protocol allows is handled in the end.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "service_proto/framing.hpp"

namespace ostrel_service {

// Measured peak of parsing and decoding, rounded up: about 130 bytes per
// number, 150 per empty array or string, 175 per empty object; a string's
// text is held by the tree and again by the decoded value.
inline constexpr std::size_t TREE_BYTES_PER_VALUE = 192;
inline constexpr std::size_t TREE_BYTES_PER_TEXT_BYTE = 3;

constexpr std::size_t tree_cost(std::size_t line_bytes, std::size_t values) {
  return line_bytes * TREE_BYTES_PER_TEXT_BYTE + values * TREE_BYTES_PER_VALUE;
}

// The costliest line: the longest one, all of it one-digit numbers.
inline constexpr std::size_t TREE_BUDGET_BYTES =
    tree_cost(service_proto::kMaxLineBytes, service_proto::kMaxLineBytes / 2 + 1);

// A lease at least this large hands the freed tree's memory back to the
// system when it is released.
inline constexpr std::size_t TREE_TRIM_FROM_BYTES = std::size_t{16} << 20;

class TreeBudget;

// A share of the budget, given back when the lease is released or destroyed.
class TreeLease {
 public:
  TreeLease() = default;
  TreeLease(TreeLease&& other) noexcept;
  TreeLease& operator=(TreeLease&& other) noexcept;
  ~TreeLease() { release(); }

  void release() noexcept;
  std::size_t bytes() const { return bytes_; }

 private:
  friend class TreeBudget;
  TreeLease(TreeBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
  TreeBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

class TreeBudget {
 public:
  explicit TreeBudget(std::size_t capacity = TREE_BUDGET_BYTES) : capacity_(capacity) {}
  TreeBudget(const TreeBudget&) = delete;
  TreeBudget& operator=(const TreeBudget&) = delete;

  // Waits until `bytes` are free; a request beyond the capacity takes all of
  // it, so it waits only for the rest to be given back.
  TreeLease acquire(std::size_t bytes);
  std::size_t used() const;
  // How many acquire() calls wait for their turn or for room.
  std::size_t waiting() const;

 private:
  friend class TreeLease;
  void give_back(std::size_t bytes) noexcept;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t used_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// What handling `line` may cost in parsed trees.
TreeLease acquire_for_line(TreeBudget& budget, std::string_view line);

}  // namespace ostrel_service
