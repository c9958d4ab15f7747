/*
 * Decides which compiled variant of a loop the calling thread runs. Current takes the thread's
 * held variant if there is one, and otherwise the widest that the processor supports, which is
 * probed once and kept. Use sets the held variant and puts the earlier one back when it is
 * destroyed.
 */
#include "imaging/CVGKernelVariants.h"

#include "core/CVGException.h"

namespace {

bool Supports(CVGKernelVariant variant) noexcept {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  // Fills the data that __builtin_cpu_supports reads, which may not be ready yet if this runs
  // during static initialisation; repeating the call does no harm.
  __builtin_cpu_init();
  switch (variant) {
    case CVGKernelVariant::Avx512: return __builtin_cpu_supports("avx512f");
    case CVGKernelVariant::Avx2: return __builtin_cpu_supports("avx2");
    case CVGKernelVariant::Base: break;
  }
#endif
  // Where the build has the baseline alone, Avx2 and Avx512 also arrive here and give false.
  return variant == CVGKernelVariant::Base;
}

CVGKernelVariant Widest() noexcept {
  static const CVGKernelVariant widest = Supports(CVGKernelVariant::Avx512) ? CVGKernelVariant::Avx512
                                         : Supports(CVGKernelVariant::Avx2) ? CVGKernelVariant::Avx2
                                                                             : CVGKernelVariant::Base;
  return widest;
}

// The variant a Use holds on this thread, -1 for none.
thread_local int tHeldVariant = -1;

}  // namespace

namespace CVGKernelVariants {

bool Runs(CVGKernelVariant variant) noexcept { return Supports(variant); }

std::vector<CVGKernelVariant> Available() {
  std::vector<CVGKernelVariant> variants;
  for (CVGKernelVariant v : {CVGKernelVariant::Base, CVGKernelVariant::Avx2, CVGKernelVariant::Avx512})
    if (Runs(v)) variants.push_back(v);
  return variants;
}

const char* Name(CVGKernelVariant variant) noexcept {
  switch (variant) {
    case CVGKernelVariant::Avx512: return "avx512";
    case CVGKernelVariant::Avx2: return "avx2";
    case CVGKernelVariant::Base: break;
  }
  return "base";
}

CVGKernelVariant Current() noexcept {
  return tHeldVariant >= 0 ? static_cast<CVGKernelVariant>(tHeldVariant) : Widest();
}

Use::Use(CVGKernelVariant variant) : previous(tHeldVariant) {
  CVG_ASSERT(Runs(variant), "kernel variant that this processor does not run");
  tHeldVariant = static_cast<int>(variant);
}

// Nested holds must end in reverse order on their own thread: Avx2 and then Base takes the value
// from -1 to 1 to 0, and the destructors bring it back to 1 and then -1.
Use::~Use() { tHeldVariant = previous; }

}  // namespace CVGKernelVariants
