#include "base/url/idna_punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quorin::idna {
namespace {

// Bootstring parameters for Punycode (RFC 3492 section 5).
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr char kDelimiter = '-';
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The digit's value, or kBase for a character that is not a digit.
std::uint32_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  return kBase;
}

char digit_char(std::uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// Counts over positions 0..size-1. Both directions of Punycode are written
// around it so that a long label costs O(n log n) rather than O(n^2): the
// textbook decoder inserts into the middle of the output and the textbook
// encoder rescans the whole input once per distinct code point.
class PositionCounts {
 public:
  explicit PositionCounts(std::size_t size) : tree_(size + 1, 0) {}
  void add(std::size_t position, int amount) {
    for (std::size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
  }
  // The sum over positions before `end`.
  std::uint32_t before(std::size_t end) const {
    std::uint32_t sum = 0;
    for (std::size_t i = end; i > 0; i -= i & (~i + 1)) sum += static_cast<std::uint32_t>(tree_[i]);
    return sum;
  }
  // The position holding the k-th (0-based) unit, given every count is 0 or 1.
  std::size_t find(std::uint32_t k) const {
    std::size_t position = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (position + step < tree_.size() && static_cast<std::uint32_t>(tree_[position + step]) <= k) {
        position += step;
        k -= static_cast<std::uint32_t>(tree_[position]);
      }
    }
    return position;
  }

 private:
  std::vector<int> tree_;
};

}  // namespace

// https://www.rfc-editor.org/rfc/rfc3492#section-6.2
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string basic;
  std::size_t basic_end = input.rfind(kDelimiter);
  std::size_t pos = 0;
  // Only a delimiter with basic code points before it separates them; a
  // leading one is an (invalid) digit.
  if (basic_end != std::string_view::npos && basic_end > 0) {
    for (std::size_t j = 0; j < basic_end; ++j) {
      auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return std::nullopt;
      basic += static_cast<char32_t>(c);
    }
    pos = basic_end + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  // Each insertion as (index at the time, code point); placed afterwards.
  std::vector<std::pair<std::uint32_t, char32_t>> insertions;
  std::size_t output_size = basic.size();
  while (pos < input.size()) {
    std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= input.size()) return std::nullopt;
      std::uint32_t digit = digit_value(input[pos++]);
      if (digit >= kBase) return std::nullopt;
      if (digit > (kMax - i) / w) return std::nullopt;
      i += digit * w;
      std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    auto length = static_cast<std::uint32_t>(output_size + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n < 0x80 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    insertions.emplace_back(i, static_cast<char32_t>(n));
    ++output_size;
    ++i;
  }
  // Going backwards, an insertion lands on the free slot that has as many
  // free slots before it as its index: the later ones hold the others.
  std::u32string output(output_size, U'\0');
  PositionCounts free_slots(output_size);
  for (std::size_t slot = 0; slot < output_size; ++slot) free_slots.add(slot, 1);
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    std::size_t slot = free_slots.find(it->first);
    output[slot] = it->second;
    free_slots.add(slot, -1);
  }
  for (char32_t c : basic) {
    std::size_t slot = free_slots.find(0);
    output[slot] = c;
    free_slots.add(slot, -1);
  }
  return output;
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.3
std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  // Non-basic code points by value, then position: the order they are encoded in.
  std::vector<std::pair<char32_t, std::size_t>> pending;
  PositionCounts smaller(input.size());  // positions whose code point is below n
  for (std::size_t j = 0; j < input.size(); ++j) {
    if (input[j] < 0x80) {
      output += static_cast<char>(input[j]);
      smaller.add(j, 1);
    } else {
      pending.emplace_back(input[j], j);
    }
  }
  std::sort(pending.begin(), pending.end());
  auto basic_count = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic_count;
  if (basic_count > 0) output += kDelimiter;
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  auto add_to_delta = [&delta](std::uint32_t amount) {
    if (amount > kMax - delta) return false;
    delta += amount;
    return true;
  };
  for (std::size_t group = 0; group < pending.size();) {
    char32_t m = pending[group].first;
    if (m - n > (kMax - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    std::size_t group_end = group;
    std::size_t scanned = 0;  // the textbook encoder's scan has passed positions before this
    for (; group_end < pending.size() && pending[group_end].first == m; ++group_end) {
      std::size_t position = pending[group_end].second;
      if (!add_to_delta(smaller.before(position) - smaller.before(scanned))) return std::nullopt;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output += digit_char(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      output += digit_char(q);
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
      scanned = position + 1;
    }
    if (!add_to_delta(smaller.before(input.size()) - smaller.before(scanned))) return std::nullopt;
    if (!add_to_delta(1)) return std::nullopt;
    ++n;
    for (; group < group_end; ++group) smaller.add(pending[group].second, 1);
  }
  return output;
}

}  // namespace quorin::idna
