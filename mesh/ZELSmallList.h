#pragma once
// A list of plain values that keeps its first N elements inside the object
// and moves to the heap only when it grows beyond them. The collapse engine
// keeps each vertex's neighbours, faces and edge costs in such lists, so that
// reading a vertex touches one record instead of three separate blocks.
//
// Order and contents behave as with std::vector (push_back appends, erase
// shifts the rest down); only the storage differs. Elements must be
// trivially copyable.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

template <class T, std::uint32_t N>
class ZELSmallList {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved by copying their bytes");
  static_assert(N > 0, "at least one element in place");

public:
  ZELSmallList() = default;
  ZELSmallList(const ZELSmallList&) = delete;
  ZELSmallList& operator=(const ZELSmallList&) = delete;
  ZELSmallList(ZELSmallList&& other) noexcept { Take(other); }
  ZELSmallList& operator=(ZELSmallList&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  ~ZELSmallList() { Release(); }

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* data() { return OnHeap() ? store.heap : store.local; }
  const T* data() const { return OnHeap() ? store.heap : store.local; }
  T* begin() { return data(); }
  T* end() { return data() + count; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + count; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[count - 1]; }
  const T& back() const { return data()[count - 1]; }

  void push_back(const T& value) {
    if (count == capacity) {
      const T copy = value;  // value may live in this list
      Grow(capacity * 2);
      data()[count++] = copy;
      return;
    }
    data()[count++] = value;
  }
  // New elements are value-initialised, as std::vector's are.
  void resize(std::size_t n) {
    if (n > capacity) Grow(static_cast<std::uint32_t>(std::max<std::size_t>(n, std::size_t{capacity} * 2)));
    T* d = data();
    for (std::size_t i = count; i < n; ++i) d[i] = T{};
    count = static_cast<std::uint32_t>(n);
  }
  void clear() { count = 0; }
  // Removes the element at it; the ones after it move down by one.
  T* erase(T* it) {
    T* e = end();
    std::copy(it + 1, e, it);
    --count;
    return it;
  }
  // Frees the heap block once the elements fit in place again.
  void shrink_to_fit() {
    if (!OnHeap() || count > N) return;
    T* heap = store.heap;
    std::memcpy(static_cast<void*>(store.local), heap, sizeof(T) * count);
    ::operator delete(heap);
    capacity = N;
  }

private:
  bool OnHeap() const { return capacity > N; }
  void Grow(std::uint32_t to) {
    T* block = static_cast<T*>(::operator new(sizeof(T) * to));
    std::memcpy(static_cast<void*>(block), data(), sizeof(T) * count);
    if (OnHeap()) ::operator delete(store.heap);
    store.heap = block;
    capacity = to;
  }
  void Release() {
    if (OnHeap()) ::operator delete(store.heap);
    capacity = N;
    count = 0;
  }
  void Take(ZELSmallList& other) {
    count = other.count;
    capacity = other.capacity;
    if (other.OnHeap())
      store.heap = other.store.heap;
    else
      std::memcpy(static_cast<void*>(store.local), other.store.local, sizeof(T) * count);
    other.capacity = N;
    other.count = 0;
  }

  std::uint32_t count = 0;
  std::uint32_t capacity = N;
  union Store {
    T local[N];
    T* heap;
  } store;
};
