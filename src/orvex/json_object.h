// The object type of orvex::json: members in insertion order, found through a hash index
// once an object is large, and moved (never copied) when the object grows.
//
// nlohmann's own ordered map scans every member for each lookup (quadratic in a large
// object) and, as its keys are const, copies every member whenever it grows (one deep copy
// of a whole answer's "data" list when "paging" is added after it). Here members are kept
// as plain pairs in one vector, so growing moves them; the keys are never handed out as
// writable (basic_json shows them only through key()), so the index stays true.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex {

// The comparator and allocator that basic_json passes are not used.
template <class Key, class T, class... Ignored>
class IndexedObject {
 public:
  using key_type = Key;
  using mapped_type = T;
  using value_type = std::pair<Key, T>;
  using Container = IndexedObject;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using key_compare = std::equal_to<>;

  /// Objects smaller than this are searched member by member (cheaper than hashing).
  static constexpr size_type kIndexFrom = 16;

  IndexedObject() = default;
  template <class It>
  IndexedObject(It first, It last) {
    insert(first, last);
  }
  IndexedObject(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.begin(); }
  const_iterator cend() const noexcept { return items_.end(); }
  size_type size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  size_type max_size() const noexcept { return items_.max_size(); }
  size_type capacity() const noexcept { return items_.capacity(); }
  void reserve(size_type n) { items_.reserve(n); }
  void clear() noexcept {
    items_.clear();
    slots_.clear();
  }

  /// Inserts `key` with `value` unless present; a present key keeps its place and value.
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    const size_type at = position(std::string_view(key));
    if (at != npos) return {items_.begin() + static_cast<difference_type>(at), false};
    items_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    note_appended();
    return {std::prev(items_.end()), true};
  }
  std::pair<iterator, bool> insert(const value_type& member) { return emplace(member.first, member.second); }
  std::pair<iterator, bool> insert(value_type&& member) {
    return emplace(std::move(member.first), std::move(member.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  /// Appends a member whose key the caller knows to be new (decoders of trusted input).
  template <class K, class V>
  void emplace_back(K&& key, V&& value) {
    items_.emplace_back(std::forward<K>(key), std::forward<V>(value));
    note_appended();
  }

  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K>
  const T& operator[](const K& key) const {
    return at(key);
  }
  template <class K>
  T& at(const K& key) {
    const size_type i = position(std::string_view(key));
    if (i == npos) throw std::out_of_range("key not found");
    return items_[i].second;
  }
  template <class K>
  const T& at(const K& key) const {
    const size_type i = position(std::string_view(key));
    if (i == npos) throw std::out_of_range("key not found");
    return items_[i].second;
  }
  template <class K>
  iterator find(const K& key) {
    const size_type i = position(std::string_view(key));
    return i == npos ? items_.end() : items_.begin() + static_cast<difference_type>(i);
  }
  template <class K>
  const_iterator find(const K& key) const {
    const size_type i = position(std::string_view(key));
    return i == npos ? items_.end() : items_.begin() + static_cast<difference_type>(i);
  }
  template <class K>
  size_type count(const K& key) const {
    return position(std::string_view(key)) == npos ? 0 : 1;
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator>>>
  size_type erase(const K& key) {
    const size_type i = position(std::string_view(key));
    if (i == npos) return 0;
    erase(items_.begin() + static_cast<difference_type>(i));
    return 1;
  }
  iterator erase(const_iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(const_iterator first, const_iterator last) {
    const auto offset = first - items_.cbegin();
    items_.erase(first, last);
    reindex();
    return items_.begin() + offset;
  }

  friend bool operator==(const IndexedObject& a, const IndexedObject& b) { return a.items_ == b.items_; }
  friend bool operator<(const IndexedObject& a, const IndexedObject& b) { return a.items_ < b.items_; }

 private:
  static constexpr size_type npos = static_cast<size_type>(-1);

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  size_type position(std::string_view key) const {
    if (slots_.empty()) {
      for (size_type i = 0; i < items_.size(); ++i)
        if (std::string_view(items_[i].first) == key) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return npos;
      if (std::string_view(items_[slot - 1].first) == key) return slot - 1;
    }
  }

  // Slot values are positions plus one; 0 marks a free slot. At most half the slots are used.
  void place(size_type i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(items_[i].first) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
  void reindex() {
    slots_.clear();
    if (items_.size() < kIndexFrom) return;
    std::size_t n = 64;
    while (n < items_.size() * 2) n *= 2;
    slots_.assign(n, 0);
    for (size_type i = 0; i < items_.size(); ++i) place(i);
  }
  void note_appended() {
    if (items_.size() < kIndexFrom) return;
    if (slots_.empty() || items_.size() * 2 > slots_.size())
      reindex();
    else
      place(items_.size() - 1);
  }

  std::vector<value_type> items_;
  std::vector<std::uint32_t> slots_;  // empty while the object is small
};

}  // namespace orvex
