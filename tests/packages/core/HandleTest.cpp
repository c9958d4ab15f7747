/*
 * Checks copy-on-write handles: copies share one counted body until one of them asks for write
 * access and detaches. The single-threaded checks are rows of named lambdas that gtest runs as
 * separate cases, and a final test copies shared bodies from eight threads. Reads on a shared list
 * go through std::as_const, since non-const access counts as a write and would itself end the
 * sharing being tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/CVGHandle.h"
#include "core/CVGString.h"

namespace {

// Counts live bodies; Clone throws when asked to.
struct Body {
  // Static, so the value carries over between rows run in one process; each row that creates
  // bodies destroys them all before it ends.
  static inline int alive = 0;
  static inline bool failClone = false;
  int value;
  explicit Body(int v) : value(v) { ++alive; }
  // Clone comes through here, so copies must be counted as well; the destructor decrements for
  // them too.
  Body(const Body& o) : value(o.value) { ++alive; }
  ~Body() { --alive; }
  Body* Clone() const {
    // Throws before allocating, so a failed clone leaves the live count unchanged.
    if (failClone) throw std::runtime_error("clone failed");
    return new Body(*this);
  }
};

struct Row {
  const char* name;
  std::function<void()> run;
};

// gtest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class ListActions : public ::testing::TestWithParam<Row> {};

TEST_P(ListActions, Run) { GetParam().run(); }

const Row kRows[] = {
    {"write_copy_leaves_original",
     [] {
       hvector<int> a(3, 7);
       hvector<int> b = a;
       EXPECT_EQ(a.UseCount(), 2);
       // Non-const indexing detaches b first: the shared count of 2 splits into two bodies with a
       // count of 1 each.
       b[0] = 9;
       EXPECT_EQ(a[0], 7);
       EXPECT_EQ(b[0], 9);
       EXPECT_EQ(a.UseCount(), 1);
       EXPECT_EQ(b.UseCount(), 1);
     }},
    {"write_exclusive_keeps_body",
     [] {
       hvector<int> d(2, 1);
       // The address is read through const access so that the write below is the only thing that
       // could move the storage.
       const int* storage = std::as_const(d).data();
       d[0] = 2;
       EXPECT_EQ(std::as_const(d).data(), storage);
     }},
    {"reads_do_not_copy",
     [] {
       hvector<int> a(4, 2);
       hvector<int> b = a;
       EXPECT_EQ(b.size(), 4u);
       EXPECT_FALSE(b.empty());
       EXPECT_EQ(std::as_const(b)[3], 2);
       int sum = 0;
       // A plain range-for on b would pick the non-const begin and end and could detach it,
       // failing the sharing check below.
       for (int v : std::as_const(b)) sum += v;
       EXPECT_EQ(sum, 8);
       EXPECT_TRUE(a.SharesBodyWith(b));
       EXPECT_EQ(a.UseCount(), 2);
     }},
    {"self_and_same_body_assignment",
     [] {
       hvector<int> a(1, 1);
       hvector<int> b = a;
       const hvector<int>& self = a;  // a self-assignment that the compiler does not take for a slip
       // The share taken and the share dropped belong to the same body, so the count must stay at
       // 2.
       a = self;
       EXPECT_EQ(a.UseCount(), 2);
       a = b;
       EXPECT_EQ(a.UseCount(), 2);
       EXPECT_EQ(a[0], 1);
     }},
    {"clear_shared_list",
     [] {
       hvector<int> a(5, 3);
       hvector<int> b = a;
       b.clear();
       EXPECT_TRUE(b.empty());
       EXPECT_EQ(a.size(), 5u);
       EXPECT_EQ(a.UseCount(), 1);
     }},
    {"reset_by_assignment_keeps_sharers",
     [] {
       hvector<int> a(2, 8);
       hvector<int> b = a;
       a = hvector<int>(3, 0);
       EXPECT_EQ(b.size(), 2u);
       EXPECT_EQ(b[1], 8);
       EXPECT_EQ(b.UseCount(), 1);
     }},
    {"empty_list_has_own_body",
     [] {
       hvector<int> a(0, 5);
       hvector<int> b;
       EXPECT_TRUE(a.empty());
       // A list built with size 0 gets its own body; there is no common empty one, so each count
       // starts at 1.
       EXPECT_FALSE(a.SharesBodyWith(b));
       EXPECT_EQ(a.UseCount(), 1);
     }},
    {"list_of_lists_clones_one_level",
     [] {
       hvector<hvector<int>> outer;
       outer.push_back(hvector<int>(2, 1));
       outer.push_back(hvector<int>(2, 2));
       hvector<hvector<int>> copy = outer;
       copy.Write();  // detach the outer list only
       EXPECT_FALSE(copy.SharesBodyWith(outer));
       EXPECT_TRUE(std::as_const(copy)[0].SharesBodyWith(std::as_const(outer)[0]));
       EXPECT_EQ(std::as_const(outer)[0].UseCount(), 2);
       copy[0][1] = 9;  // copies inner list 0 only
       EXPECT_EQ(std::as_const(outer)[0][1], 1);
       EXPECT_EQ(std::as_const(copy)[0][1], 9);
       EXPECT_TRUE(std::as_const(copy)[1].SharesBodyWith(std::as_const(outer)[1]));
       EXPECT_EQ(std::as_const(outer)[0].UseCount(), 1);
     }},
    {"list_of_pointers_owns_nothing",
     [] {
       Body::alive = 0;
       Body* x = new Body(1);
       {
         hvector<Body*> a(2, x);
         // Copying the list copies pointers only. Both lists are gone at the closing brace and the
         // Body is still alive, so the test deletes it itself.
         hvector<Body*> b = a;
         b[1] = nullptr;
         EXPECT_EQ(std::as_const(a)[1], x);
       }
       EXPECT_EQ(Body::alive, 1);
       delete x;
     }},
    {"bodiless_handle",
     [] {
       CVGHandle<Body> none;
       EXPECT_FALSE(none.HasBody());
       CVGHandle<Body> copy = none;
       // The count is kept even when there is no body, so two empty handles report 2.
       EXPECT_EQ(none.UseCount(), 2);
       CVGHandle<Body> other(new Body(3));
       // Drops the last share of Body(3), which must destroy it at once.
       other = none;
       EXPECT_EQ(Body::alive, 0);
       copy.Detach();  // nothing to clone
       EXPECT_EQ(copy.Body(), nullptr);
     }},
    {"clone_throws_keeps_old_share",
     [] {
       Body::alive = 0;
       CVGHandle<Body> a(new Body(4));
       CVGHandle<Body> b = a;
       Body::failClone = true;
       // The clone has to succeed before b gives up its old share; releasing first would leave b
       // without a body when the clone throws.
       EXPECT_THROW(b.WritableBody(), std::runtime_error);
       Body::failClone = false;
       EXPECT_EQ(b.Body(), a.Body());
       EXPECT_EQ(a.UseCount(), 2);
       EXPECT_EQ(Body::alive, 1);
       // With cloning allowed again the same call succeeds and makes the second body.
       b.WritableBody()->value = 6;
       EXPECT_EQ(a.Body()->value, 4);
       EXPECT_EQ(Body::alive, 2);
     }},
    {"ordered_triple",
     [] {
       CVGOrderedTriple<int> t(3, 1, 2);
       EXPECT_EQ(t[0], 1);
       EXPECT_EQ(t[1], 2);
       EXPECT_EQ(t[2], 3);
       t.Set(2, 2, 1);
       EXPECT_EQ(*t.First(), 1);
       EXPECT_EQ(*t.Second(), 2);
       EXPECT_EQ(*t.Third(), 2);
       // Both triples are sorted to 1, 2, 3 before comparing, so neither is less than the other.
       EXPECT_FALSE(CVGOrderedTriple<int>(1, 2, 3) < CVGOrderedTriple<int>(3, 2, 1));
       EXPECT_TRUE(CVGOrderedTriple<int>(1, 2, 3) < CVGOrderedTriple<int>(1, 2, 4));
     }},
};

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(CopyOnWrite, ListActions, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandleThreads, SharedBodiesSurviveConcurrentCopies) {
  hvector<int> list(100, 1);
  CVGString text("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by value give each thread its own handles to the same bodies. The counts are then
    // what the threads change concurrently; the contents are only read.
    threads.emplace_back([list, text] {
      for (int i = 0; i < 20000; ++i) {
        hvector<int> a = list;
        CVGString s = text;
        hvector<int> b;
        b = a;
        CVGString u;
        u = s;
        if (std::as_const(b)[i % 100] != 1 || u != "shared") std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
  // The threads' captures are gone after the join, so a lost or doubled count update would show
  // here as a value other than 1.
  EXPECT_EQ(list.UseCount(), 1);
  EXPECT_EQ(text.UseCount(), 1);
}

}  // namespace
