// The stream form: round trips through files and memory, and damaged input.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "MatrixTestSupport.h"
#include "core/CVGException.h"
#include "core/CVGRandom.h"

#include "tests/support/Sanitizers.h"

namespace {

using namespace mtest;

// The sanitizer runtime's allocator hooks measure allocations where it runs.
bool CanTrackAllocations() {
  // The address is tested because the hook installer may not be present in the running program,
  // and it must not be called then.
  return UnderAddressSanitizer() && __sanitizer_install_malloc_and_free_hooks != nullptr;
}

// Atomic because the hook runs on whichever thread allocates.
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};

// Runs inside the allocator, so it must not allocate itself; it touches nothing but the two
// atomics.
void OnMalloc(const volatile void*, std::size_t size) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has stored one at least as large.
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
void OnFree(const volatile void*) {}

// The largest single allocation made while f runs (0 when not measurable).
template <class F>
std::size_t LargestAllocation(F&& f) {
  if (!CanTrackAllocations()) {
    f();
    return 0;
  }
  // A static in a template exists once per instantiation, so callers with different lambdas each
  // install the hooks. Seeing an allocation twice does not change a maximum.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  (void)installed;
  largest = 0;
  tracking = true;
  try {
    f();
  } catch (...) {
    // Tracking must stop on this path too, or later allocations would still be recorded.
    tracking = false;
    throw;
  }
  tracking = false;
  return largest;
}

// Writes the header ints, then the elements 0, 1, 2 and so on. Form({2, 2}, 3) promises four
// elements and holds three.
std::vector<std::uint8_t> Form(std::initializer_list<int> ints, int doubles) {
  MemoryOut out;
  for (int i : ints) out << i;
  for (int k = 0; k < doubles; ++k) out << static_cast<double>(k);
  return out.bytes;
}

TEST(MatrixStream, RoundTrips) {
  CVGRandom::Seed(3);
  CVGMatrix dense = RandomDense(3, 4);
  CVGSymmetricMatrix sym = RandomSPD(3, 0, 1.0);
  CVGVector vec(5);
  for (int i = 0; i < 5; ++i) vec.SetElement(i, Uniform());
  const CVGMatrix empty(0, 0);

  for (const CVGMatrix& m : {dense, CVGMatrix(sym), CVGMatrix(vec), empty}) {
    SCOPED_TRACE(m.StorageType());
    MemoryOut out;
    m.Body()->Write(out);
    MemoryIn in(out.bytes);
    // The clone has the right kind and shape, and the fill replaces its values, so matching
    // elements can only come from the stream.
    CVGMatrix back(m.Body()->Clone());
    back.Fill(-1.0);
    back.Body()->Read(in);
    EXPECT_EQ(back.StorageType(), m.StorageType());
    EXPECT_EQ(back.NumRows(), m.NumRows());
    EXPECT_EQ(back.NumCols(), m.NumCols());
    EXPECT_EQ(Bytes(back), Bytes(m));
    // Read must stop exactly at the end of its own data, which lets objects follow each other in
    // one stream.
    EXPECT_EQ(in.position, out.bytes.size());
  }

  // Through a file, written and read back with the file streams.
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-maths-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real directory name
  // afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "m.bin";
  {
    // The inner scope destroys the output stream, and so finishes the file, before it is opened
    // for reading.
    CVGofstream out(file.c_str());
    dense.Body()->Write(out);
    vec.Body()->Write(out);
  }
  CVGMatrix d2;
  CVGVector v2;
  {
    CVGifstream in(file.c_str());
    // Reads follow the order of the writes, and the default-constructed targets must take their
    // shape from the stream.
    d2.Body()->Read(in);
    v2.Body()->Read(in);
    char extra;
    EXPECT_EQ(in.Read(&extra, 1), 0);
  }
  EXPECT_EQ(Bytes(d2), Bytes(dense));
  EXPECT_EQ(Bytes(v2), Bytes(vec));
  std::filesystem::remove_all(pattern);
}

TEST(MatrixStream, DamagedInputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int kind;  // storage code of the receiver
  };
  const std::vector<Case> cases = {
      {"empty stream", {}, 0},
      {"rows only", Form({2}, 0), 0},
      {"negative rows", Form({-2, 2}, 4), 0},
      {"negative cols", Form({2, -1}, 4), 0},
      {"rows x cols overflowing", Form({INT_MAX, INT_MAX}, 4), 0},
      {"rows x cols beyond the data", Form({100000, 100000}, 4), 0},
      {"truncated elements", Form({2, 2}, 3), 0},
      {"vector n = -1", Form({-1}, 2), 2},
      {"vector n beyond the data", Form({1 << 30}, 2), 2},
      {"vector truncated", Form({3}, 2), 2},
      {"symmetric not square", Form({5, 2}, 10), 1},
      {"symmetric truncated", Form({2, 2}, 1), 1},
  };
  // The measurement itself sees a large allocation.
  if (CanTrackAllocations()) {
    // 2^20 doubles of 8 bytes are 8 MiB. If the hooks saw nothing, the limit in the loop would
    // hold trivially.
    EXPECT_GE(LargestAllocation([] { std::vector<double> big(1 << 20); (void)big; }), 8u << 20);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVGMatrix receiver = c.kind == 2   ? CVGMatrix(new __CVGVector(2, 7.0))
                         : c.kind == 1 ? CVGMatrix(new __CVGSymmetricMatrix(2, 7.0))
                                       : CVGMatrix(2, 2, 7.0);
    const std::vector<double> before = Bytes(receiver);
    const int rows = receiver.NumRows(), cols = receiver.NumCols();
    MemoryIn in(c.bytes);
    std::string text;
    const std::size_t allocated = LargestAllocation([&] {
      try {
        // A refused read must leave shape and elements alone, so the header has to be checked
        // before the receiver is resized.
        receiver.Body()->Read(in);
      } catch (const CVGException& e) {
        text = e.what();
      }
    });
    EXPECT_EQ(text, "__CVGMatrix::Read");
    EXPECT_EQ(Bytes(receiver), before);
    EXPECT_EQ(receiver.NumRows(), rows);
    EXPECT_EQ(receiver.NumCols(), cols);
    // Honouring a header of 2^30 elements would take 8 GiB, so the limit shows that the size is
    // checked against the data before memory is requested.
    EXPECT_LE(allocated, 256u * 1024u);
  }
}

}  // namespace
