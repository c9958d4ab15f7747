#pragma once
// Reference-counted copy-on-write handles and the shared list.
//
// A handle shares one heap body and one separately allocated count with all
// its copies. Reading never copies; every write goes through Detach(), which
// clones the body once when it is shared.

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

template <class T>
class CVGHandle {
public:
  using Count = std::atomic<int>;

  // No body; a count of its own.
  CVGHandle() : body(nullptr), count(new Count(1)) {}

  // Adopts body (may be null). A null count starts a new count of 1; a given
  // count is taken as it is, without incrementing.
  explicit CVGHandle(T* adopted, Count* shared = nullptr) : body(adopted), count(shared) {
    if (count == nullptr) {
      try {
        count = new Count(1);
      } catch (...) {
        delete adopted;
        throw;
      }
    }
  }

  CVGHandle(const CVGHandle& other) noexcept : body(other.body), count(other.count) {
    count->fetch_add(1, std::memory_order_relaxed);
  }

  CVGHandle& operator=(const CVGHandle& other) noexcept {
    other.count->fetch_add(1, std::memory_order_relaxed);
    Release();
    body = other.body;
    count = other.count;
    return *this;
  }

  virtual ~CVGHandle() { Release(); }

  // Makes the body private to this handle. A throwing Clone() leaves the
  // handle a sharer of its old body.
  void Detach() {
    if (count->load(std::memory_order_acquire) == 1 || body == nullptr) return;
    T* copy = body->Clone();
    Count* fresh;
    try {
      fresh = new Count(1);
    } catch (...) {
      delete copy;
      throw;
    }
    Release();
    body = copy;
    count = fresh;
  }

  // The shared body, for reading (or for bodies that are only shared).
  T* Body() const noexcept { return body; }
  // The body after a detach, for writing.
  T* WritableBody() {
    Detach();
    return body;
  }
  bool HasBody() const noexcept { return body != nullptr; }
  int UseCount() const noexcept { return count->load(std::memory_order_relaxed); }
  bool SharesBodyWith(const CVGHandle& other) const noexcept { return count == other.count; }

protected:
  T* body;
  Count* count;

private:
  void Release() noexcept {
    if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete body;
      delete count;
    }
  }
};

// The growable array held by list handles.
template <class T>
class CVGVecExt : public std::vector<T> {
public:
  CVGVecExt() = default;
  CVGVecExt(int n, const T& value) : std::vector<T>(static_cast<std::size_t>(n), value) {}
  CVGVecExt(const T* first, const T* last) : std::vector<T>(first, last) {}
  CVGVecExt* Clone() const { return new CVGVecExt(*this); }
};

// The shared list. Reads go through const members and never detach; every
// non-const access detaches first (readers of a non-const list use
// std::as_const).
template <class T>
class hvector {
public:
  using value_type = T;
  using Array = CVGVecExt<T>;
  using iterator = typename Array::iterator;
  using const_iterator = typename Array::const_iterator;

  hvector() : handle(new Array()) {}
  hvector(int n, const T& value) : handle(new Array(n, value)) {}
  hvector(const T* first, const T* last) : handle(new Array(first, last)) {}

  // Reading.
  std::size_t size() const noexcept { return Read().size(); }
  bool empty() const noexcept { return Read().empty(); }
  const T& operator[](std::size_t i) const noexcept { return Read()[i]; }
  const_iterator begin() const noexcept { return Read().begin(); }
  const_iterator end() const noexcept { return Read().end(); }
  const_iterator cbegin() const noexcept { return Read().begin(); }
  const_iterator cend() const noexcept { return Read().end(); }
  const T& front() const noexcept { return Read().front(); }
  const T& back() const noexcept { return Read().back(); }
  const T* data() const noexcept { return Read().data(); }
  const Array& Read() const noexcept { return *handle.Body(); }

  // Writing: each detaches first.
  Array& Write() { return *handle.WritableBody(); }
  T& operator[](std::size_t i) { return Write()[i]; }
  iterator begin() { return Write().begin(); }
  iterator end() { return Write().end(); }
  T& front() { return Write().front(); }
  T& back() { return Write().back(); }
  T* data() { return Write().data(); }
  void push_back(const T& value) { Write().push_back(value); }
  void push_back(T&& value) { Write().push_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    return Write().emplace_back(std::forward<Args>(args)...);
  }
  void pop_back() { Write().pop_back(); }
  iterator insert(std::size_t pos, const T& value) {
    Array& a = Write();
    return a.insert(a.begin() + static_cast<std::ptrdiff_t>(pos), value);
  }
  iterator insert(std::size_t pos, std::size_t n, const T& value) {
    Array& a = Write();
    return a.insert(a.begin() + static_cast<std::ptrdiff_t>(pos), n, value);
  }
  iterator erase(std::size_t pos) {
    Array& a = Write();
    return a.erase(a.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  iterator erase(std::size_t first, std::size_t last) {
    Array& a = Write();
    return a.erase(a.begin() + static_cast<std::ptrdiff_t>(first),
                   a.begin() + static_cast<std::ptrdiff_t>(last));
  }
  void clear() { Write().clear(); }
  void resize(std::size_t n, const T& value = T()) { Write().resize(n, value); }
  void reserve(std::size_t n) { Write().reserve(n); }

  // Sharing, for tests and diagnostics.
  int UseCount() const noexcept { return handle.UseCount(); }
  bool SharesBodyWith(const hvector& other) const noexcept {
    return handle.SharesBodyWith(other.handle);
  }

private:
  CVGHandle<Array> handle;
};

// Abstract triple of values.
template <class T>
class CVGTriple {
public:
  virtual T* First() = 0;
  virtual T* Second() = 0;
  virtual T* Third() = 0;
  virtual void Set(const T& a, const T& b, const T& c) = 0;
  virtual const T& operator[](int i) const = 0;
  virtual T& operator[](int i) = 0;
  virtual ~CVGTriple() = default;
};

// A triple kept in ascending order: the key of a map found by three indices
// given in any order.
template <class T>
class CVGOrderedTriple : public CVGTriple<T> {
public:
  CVGOrderedTriple() : v{} {}
  CVGOrderedTriple(const T& a, const T& b, const T& c) { CVGOrderedTriple::Set(a, b, c); }

  T* First() override { return &v[0]; }
  T* Second() override { return &v[1]; }
  T* Third() override { return &v[2]; }
  void Set(const T& a, const T& b, const T& c) override {
    v[0] = a;
    v[1] = b;
    v[2] = c;
    if (v[2] < v[1]) std::swap(v[1], v[2]);
    if (v[1] < v[0]) std::swap(v[0], v[1]);
    if (v[2] < v[1]) std::swap(v[1], v[2]);
  }
  const T& operator[](int i) const override { return v[i]; }
  T& operator[](int i) override { return v[i]; }

  friend bool operator<(const CVGOrderedTriple& a, const CVGOrderedTriple& b) {
    if (a.v[0] < b.v[0]) return true;
    if (b.v[0] < a.v[0]) return false;
    if (a.v[1] < b.v[1]) return true;
    if (b.v[1] < a.v[1]) return false;
    return a.v[2] < b.v[2];
  }

private:
  T v[3];
};
