#pragma once
// Random-sampling consensus: draws minimal samples of a data set, asks a
// subset solver for candidate models and keeps the candidate that a consensus
// scorer rates best.
//
// Data is a list type with size() (one record per entry); Model is copyable.
// Every run seeds the calling thread's generator with 1, so runs repeat
// exactly; all working storage belongs to the run.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/CVGException.h"
#include "core/CVGRandom.h"
#include "core/Trace.h"

template <class Data, class Model>
class CVGRANSACSubsetSolver {
public:
  virtual ~CVGRANSACSubsetSolver() = default;
  // Records in one sample.
  virtual int SubsetSize() const = 0;
  // Candidates one sample may give.
  virtual int MaxSolutions() const = 0;
  // Writes up to MaxSolutions candidates for the records named by sample
  // (SubsetSize indices) and sets count.
  virtual void SolveSubset(const Data& data, const int* sample, int& count,
                           Model* candidates) = 0;

protected:
  CVGRANSACSubsetSolver() = default;
  CVGRANSACSubsetSolver(const CVGRANSACSubsetSolver&) = default;
  CVGRANSACSubsetSolver& operator=(const CVGRANSACSubsetSolver&) = default;
};

template <class Data, class Model>
class CVGRANSACConsensusScorer {
public:
  virtual ~CVGRANSACConsensusScorer() = default;
  // Forgets the best count so far.
  virtual void Reset() = 0;
  // The candidate's score, larger is better. May stop early once the
  // candidate cannot beat the best, returning a score that does not beat it.
  virtual double Count(const Data& data, const Model& candidate) = 0;

protected:
  CVGRANSACConsensusScorer() = default;
  CVGRANSACConsensusScorer(const CVGRANSACConsensusScorer&) = default;
  CVGRANSACConsensusScorer& operator=(const CVGRANSACConsensusScorer&) = default;
};

// Runs `iterations` samples (none when <= 0) and writes the candidate with
// the highest score above 0 into best; when no candidate scores above 0,
// best stays as passed (callers judge a run by the scorer's best count).
// Throws CVGException "not enough correspondences", before drawing or
// calling the scorer, when data holds fewer records than a sample.
template <class Data, class Model>
void CVGRANSACRun(const Data& data, CVGRANSACSubsetSolver<Data, Model>& solver,
                  CVGRANSACConsensusScorer<Data, Model>& scorer, int iterations, Model& best) {
  const int n = static_cast<int>(data.size());
  const int s = solver.SubsetSize();
  const int m = solver.MaxSolutions();
  if (n < s || s < 0) throw CVGException("not enough correspondences");

  std::vector<int> sample(static_cast<std::size_t>(s));
  std::vector<Model> candidates(static_cast<std::size_t>(m > 0 ? m : 0));
  std::optional<Model> found;
  double bestScore = 0.0;
  const double step = n * (1.0 / 32768.0);

  CVGRandom::Seed(1);
  scorer.Reset();
  for (int it = 0; it < iterations; ++it) {
    for (int i = 0; i < s; ++i) {
      bool repeated = true;
      while (repeated) {
        sample[static_cast<std::size_t>(i)] = static_cast<int>(CVGRandom::Next() * step);
        repeated = false;
        for (int k = 0; k < i && !repeated; ++k)
          repeated = sample[static_cast<std::size_t>(k)] == sample[static_cast<std::size_t>(i)];
      }
    }
    int count = 0;
    solver.SolveSubset(data, sample.data(), count, candidates.data());
    if (count > m) count = m;
    for (int k = 0; k < count; ++k) {
      const Model& candidate = candidates[static_cast<std::size_t>(k)];
      const double score = scorer.Count(data, candidate);
      if (score > bestScore) {
        Trace("updating best solution %f", score);
        bestScore = score;
        found = candidate;
      }
    }
  }
  if (found) best = *found;
}
