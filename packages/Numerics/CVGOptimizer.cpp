/*
 * Minimises a function of several variables without derivatives by repeated searches along lines.
 * Optimise sets up the state with Initialise and calls Powell until it reports convergence; Powell
 * runs LineMinimise along the columns of xi and may then replace one of them. LineMinimise first
 * lets BracketMinimum enclose a minimum and then has brent narrow it down, both seeing the
 * function as one of the distance t along the line. Initialise must precede Powell, since p, pt,
 * xi, fret and the count carry over between iterations.
 */
#include "Numerics/CVGOptimizer.h"

#include <cmath>
#include <utility>

#include "core/CVGException.h"

namespace {

// |a| with the sign of b.
double Sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// p + t xi.
CVGVector Along(const CVGVector& p, double t, const CVGVector& xi) {
  const int n = p.Size();
  CVGVector v(n);
  for (int i = 0; i < n; ++i) v.SetElement(i, p.GetElement(i) + t * xi.GetElement(i));
  return v;
}

// a p + b q, element by element.
CVGVector Combine(double a, const CVGVector& p, double b, const CVGVector& q) {
  const int n = p.Size();
  CVGVector v(n);
  for (int i = 0; i < n; ++i) v.SetElement(i, a * p.GetElement(i) + b * q.GetElement(i));
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Line searches

void BracketMinimum(double& a, double& b, double& c, double& fa, double& fb, double& fc,
                    const CVGFunction& f, const CVGVector& p, const CVGVector& xi, double gold,
                    double glimit, double tiny) {
  auto g = [&](double t) { return f(Along(p, t, xi)); };
  fa = g(a);
  fb = g(b);
  // Makes the direction from a to b downhill, so the search for c goes on past b. The bracket may
  // therefore end up descending, with a > c.
  if (fb > fa) {
    std::swap(a, b);
    std::swap(fa, fb);
  }
  // With gold 1.618034, a = 0 and b = 1 give c = 2.618034.
  c = b + gold * (b - a);
  fc = g(c);
  while (fb > fc) {
    const double r = (b - a) * (fb - fc);
    const double q = (b - c) * (fb - fa);
    // u is the turning point of the parabola through the three points. The tiny floor keeps the
    // denominator from being zero when they lie on a line.
    double u = b - ((b - c) * q - (b - a) * r) / (2.0 * Sign(std::fmax(std::fabs(q - r), tiny), q - r));
    // The farthest point a parabolic step may reach, glimit times the interval from b to c.
    const double ulim = b + glimit * (c - b);
    double fu;
    if ((b - u) * (u - c) > 0.0) {
      fu = g(u);
      // u lies between b and c and is lower than both, so b, u, c is the bracket.
      if (fu < fc) {
        a = b;
        b = u;
        fa = fb;
        fb = fu;
        return;
      }
      // u is higher than b, so the minimum is enclosed by a, b, u.
      if (fu > fb) {
        c = u;
        fc = fu;
        return;
      }
      u = c + gold * (c - b);
      fu = g(u);
    } else if ((c - u) * (u - ulim) > 0.0) {
      fu = g(u);
      // Still downhill at u: the points move on by one here and again at the end of the loop,
      // leaving the old c, the old u and the new u as a, b, c.
      if (fu < fc) {
        b = c;
        c = u;
        u = c + gold * (c - b);
        fb = fc;
        fc = fu;
        fu = g(u);
      }
    } else if ((u - ulim) * (ulim - c) >= 0.0) {
      u = ulim;
      fu = g(u);
    } else {
      u = c + gold * (c - b);
      fu = g(u);
    }
    a = b;
    b = c;
    c = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
}

double brent(double a0, double b0, double c0, const CVGFunction& f, double tol, double& xmin,
             const CVGVector& p, const CVGVector& xi, double zeps, double cgold, int itmax) {
  auto g = [&](double t) { return f(Along(p, t, xi)); };
  // The bracket can arrive in either direction; from here on a <= b holds.
  double a = std::fmin(a0, c0), b = std::fmax(a0, c0);
  // x is the best point so far, w the second best and v the previous w. e holds the step before
  // the last one.
  double x = b0, w = b0, v = b0;
  double fx = g(x);
  double fw = fx, fv = fx;
  double e = 0.0, d = 0.0;
  for (int iteration = 1; iteration <= itmax; ++iteration) {
    const double xm = 0.5 * (a + b);
    // zeps keeps the tolerance above zero when the minimum lies at t = 0.
    const double tol1 = tol * std::fabs(x) + zeps;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      xmin = x;
      return fx;
    }
    if (std::fabs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double pp = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) pp = -pp;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      // The parabolic step is refused unless it is shorter than half the step before last and
      // lands inside (a, b). The replacement is a golden section step into the larger part: for a
      // = 0, x = 1, b = 2.618 it is 0.381966 * 1.618 = 0.618.
      if (std::fabs(pp) >= std::fabs(0.5 * q * etemp) || pp <= q * (a - x) || pp >= q * (b - x)) {
        e = x >= xm ? a - x : b - x;
        d = cgold * e;
      } else {
        d = pp / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = Sign(tol1, xm - x);
      }
    } else {
      e = x >= xm ? a - x : b - x;
      d = cgold * e;
    }
    // Points closer to x than tol1 are not tried, as their values would hardly differ from fx.
    const double u = std::fabs(d) >= tol1 ? x + d : x + Sign(tol1, d);
    const double fu = g(u);
    if (fu <= fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      w = x;
      x = u;
      fv = fw;
      fw = fx;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        w = u;
        fv = fw;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  CVGFailedCheckAt("Too many iterations in brent", 130,
                   "packages\\Numerics\\src\\CVGOptimizerFunctions");
}

void LineMinimise(CVGVector& p, CVGVector& xi, double& fret, const CVGFunction& f, double tol) {
  double a = 0.0, b = 1.0, c = 0.0, fa = 0.0, fb = 0.0, fc = 0.0;
  BracketMinimum(a, b, c, fa, fb, fc, f, p, xi, 1.618034, 100.0, 1e-20);
  double xmin = 0.0;
  const double value = brent(a, b, c, f, tol, xmin, p, xi, 1e-10, 0.381966, 100);
  CVGVector step(xi.Size());
  // xi becomes the displacement actually made, which lets Powell store it as a new direction.
  for (int i = 0; i < step.Size(); ++i) step.SetElement(i, xi.GetElement(i) * xmin);
  p = Combine(1.0, p, 1.0, step);  // a new body: earlier handles keep the old point
  xi = step;
  fret = value;
}

// ---------------------------------------------------------------------------
// Powell's method

CVGPowellOptimizer::CVGPowellOptimizer(double tol) : CVGOptimizer(200, tol) {}

CVGOptimizer* CVGPowellOptimizer::Clone() const { return new CVGPowellOptimizer(*this); }

void CVGPowellOptimizer::Initialise(const CVGFunction& f) {
  p = start;
  const int n = p.Size();
  xi = CVGMatrix(n, n);
  xi.SetIdentity();
  iteration = 0;
  fret = f(p);
  pt = p;
}

bool CVGPowellOptimizer::Powell(const CVGFunction& f) {
  const int n = p.Size();
  const double fp = f(p);
  fret = fp;
  int ibig = 0;
  double del = 0.0;
  for (int i = 0; i < n; ++i) {
    CVGVector xit = xi.GetColumn(i);
    const double fptt = fret;
    LineMinimise(p, xit, fret, f, tolerance);
    // Remembers the direction with the largest decrease, the candidate for replacement below.
    if (std::fabs(fptt - fret) > del) {
      del = std::fabs(fptt - fret);
      ibig = i;
    }
  }
  // Tested before the iteration limit, so a call made at the limit can still succeed. With
  // tolerance 1e-4, fp = 100 and fret = 99.999, 0.002 <= 0.02 holds and the search ends.
  if (2.0 * std::fabs(fp - fret) <= tolerance * (std::fabs(fp) + std::fabs(fret))) return true;
  if (iteration >= maxIterations) throw CVGTooManyIterationsException("in CVGPowellOptimizer::Powell");

  const CVGVector ptt = Combine(2.0, p, -1.0, pt);
  CVGVector xit = Combine(1.0, p, -1.0, pt);
  // pt may move on only after ptt and xit have been formed from the old starting point.
  pt = p;
  const double fptt = f(ptt);
  if (fptt < fp) {
    const double t = 2.0 * (fp - 2.0 * fret + fptt) * (fp - fret - del) * (fp - fret - del) -
                     del * (fp - fptt) * (fp - fptt);
    if (t < 0.0) {
      LineMinimise(p, xit, fret, f, tolerance);
      // The last column fills the gap and the new direction takes the last place. When ibig is
      // already n - 1 the first call changes nothing and the second replaces it.
      xi.SetColumn(ibig, xi.GetColumn(n - 1));
      xi.SetColumn(n - 1, xit);
    }
  }
  ++iteration;
  return false;
}

bool CVGPowellOptimizer::Optimise(const CVGFunction& f) {
  Initialise(f);
  try {
    while (!Powell(f)) {
    }
  } catch (const CVGTooManyIterationsException&) {
    result = p;
    resultValue = fret;
    throw;
  }
  result = p;
  resultValue = fret;
  return true;
}
