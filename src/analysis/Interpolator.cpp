/*
 * Gaussian radial-basis interpolation: the keys are borrowed histogram and value addresses, the
 * kernel matrix of all key pairs is inverted, and the coefficients are that inverse times the
 * current values. Interpolate then sums kernel(probe, key) × coefficient. AddKey solves on each
 * add, while AppendKey and RemoveKey leave the solving to a later ComputeCoefficients.
 */
#include "analysis/Interpolator.h"

#include <cmath>

#include "analysis/Matrix.h"

// A width of 0.5 gives (0.5 + 0.5) × 0.5 = 0.5, that is 2 × width².
Interpolator::Interpolator(float width) : twoSigmaSquared((width + width) * width) {}

Interpolator::~Interpolator() = default;

double Interpolator::Kernel(const OrientationHistogram& a, const OrientationHistogram& b) const {
  // A squared distance of 0 gives 1; one equal to twoSigmaSquared gives e⁻¹, about 0.37.
  return std::exp(-static_cast<double>(a.DistanceSquared(b)) / static_cast<double>(twoSigmaSquared));
}

void Interpolator::AddKey(OrientationHistogram* key, float* value) {
  keys.push_back(key);
  keyValues.push_back(value);
  ComputeCoefficients();
}

void Interpolator::AppendKey(OrientationHistogram* key, float* value) {
  keys.push_back(key);
  keyValues.push_back(value);
}

bool Interpolator::RemoveKey(OrientationHistogram* key, float* value) {
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == key && keyValues[i] == value) {
      keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
      keyValues.erase(keyValues.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

void Interpolator::ComputeCoefficients() { ComputeCoefficients(InverseKernel()); }

Matrix Interpolator::InverseKernel() const {
  const int n = static_cast<int>(keys.size());
  Matrix kernel(n, n);
  // The distance is symmetric to the bit, so each pair is evaluated once.
  for (int i = 0; i < n; i++) {
    for (int j = i; j < n; j++) {
      const float k = static_cast<float>(Kernel(*keys[i], *keys[j]));
      kernel.SetAt(i, j, k);
      kernel.SetAt(j, i, k);
    }
  }
  Matrix inverse(n, n);
  kernel.Invert(&inverse);
  return inverse;
}

void Interpolator::ComputeCoefficients(const Matrix& inverse) {
  const int n = static_cast<int>(keys.size());
  coefficients.clear();
  for (int i = 0; i < n; i++) {
    float c = 0.0f;
    // Values are read through their addresses at this moment, so a value changed in place counts
    // from this solve on. With one key whose kernel entry is 1, the inverse is [1] and the
    // coefficient equals its value.
    for (int j = 0; j < n; j++) c += inverse.GetAt(i, j) * *keyValues[j];
    coefficients.push_back(c);
  }
}

float Interpolator::Interpolate(OrientationHistogram* probe) {
  float sum = 0.0f;
  // Coefficients may lag behind keys only between RemoveKey and ComputeCoefficients.
  const size_t n = keys.size() < coefficients.size() ? keys.size() : coefficients.size();
  for (size_t i = 0; i < n; i++)
    sum = static_cast<float>(Kernel(*probe, *keys[i]) * coefficients[i] + sum);
  return sum;
}
