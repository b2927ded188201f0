#include "numerics/fft.hpp"

#include <fftw3.h>

#include <array>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>

#include "base/console.hpp"
#include "base/format.hpp"

namespace trelk {

namespace {

// Planning time allowed to each measured plan, in seconds.
constexpr double FFT_PLANNING_SECONDS = 0.3;

fftw_plan make_plan(std::int32_t n, std::int32_t howmany, fftw_complex* buffer, int sign, unsigned extra_flags) {
  const int len = n;
  // Elements of one transform are howmany apart; successive transforms start one apart.
  return fftw_plan_many_dft(1, &len, howmany, buffer, nullptr, howmany, 1, buffer, nullptr, howmany, 1, sign,
                            extra_flags);
}

void destroy(fftw_plan_s*& p) {
  if (p != nullptr) fftw_destroy_plan(p);
  p = nullptr;
}

void execute(const fft_plan& plan, std::span<std::complex<double>> data, bool forward) {
  if (plan.desc.forward == nullptr) return;
  const std::size_t count = static_cast<std::size_t>(plan.n) * static_cast<std::size_t>(plan.howmany);
  assert(data.size() >= count);
  auto* p = reinterpret_cast<fftw_complex*>(data.data());
  const bool same_alignment = fftw_alignment_of(reinterpret_cast<double*>(p)) == plan.desc.alignment;
  fftw_plan_s* chosen = forward ? (same_alignment ? plan.desc.forward : plan.desc.forward_any)
                                : (same_alignment ? plan.desc.backward : plan.desc.backward_any);
  fftw_execute_dft(chosen, p, p);
  if (forward)
    for (std::size_t i = 0; i < count; ++i) data[i] *= plan.scale;
}

void print_batch(std::span<const std::complex<double>> data, std::int32_t n, std::int32_t howmany) {
  for (std::int32_t k = 0; k < n; ++k) {
    std::string line = "    ";
    for (std::int32_t j = 0; j < howmany; ++j) {
      const std::complex<double> z = data[static_cast<std::size_t>(j) + static_cast<std::size_t>(k) * howmany];
      line += fmt_g(z.real(), 15, 5, 4);
      line += (z.imag() < 0.0) ? "- i" : "+ i";
      line += fmt_g(std::fabs(z.imag()), 14, 5, 4);
    }
    say(line);
  }
}

}  // namespace

fft_plan::fft_plan(fft_plan&& other) noexcept
    : desc(std::exchange(other.desc, fft_descriptor{})), scale(other.scale), n(other.n), howmany(other.howmany) {}

fft_plan& fft_plan::operator=(fft_plan&& other) noexcept {
  if (this != &other) {
    FFT_FREE(*this);
    desc = std::exchange(other.desc, fft_descriptor{});
    scale = other.scale;
    n = other.n;
    howmany = other.howmany;
  }
  return *this;
}

fft_plan::~fft_plan() { FFT_FREE(*this); }

void FFT_CREATE(fft_plan& plan, std::int32_t n, std::int32_t howmany) {
  FFT_FREE(plan);
  plan.n = n;
  plan.howmany = howmany;
  plan.scale = 1.0 / n;
  if (n < 1 || howmany < 1) return;  // nothing to transform
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(howmany);
  auto* buffer = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * count));
  // The aligned plans, which every buffer of this system's own allocation uses, are chosen by
  // measuring within a bounded planning time (for the strided batches of the Fourier planes the
  // library's estimate is 1.5-2 times slower than the measured choice); the fallbacks for an
  // unaligned buffer are estimated.
  fftw_set_timelimit(FFT_PLANNING_SECONDS);
  plan.desc.forward = make_plan(n, howmany, buffer, FFTW_FORWARD, FFTW_MEASURE);
  plan.desc.backward = make_plan(n, howmany, buffer, FFTW_BACKWARD, FFTW_MEASURE);
  plan.desc.forward_any = make_plan(n, howmany, buffer, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
  plan.desc.backward_any = make_plan(n, howmany, buffer, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
  plan.desc.alignment = fftw_alignment_of(reinterpret_cast<double*>(buffer));
  fftw_free(buffer);
}

void FFT_FORWARD(const fft_plan& plan, std::span<std::complex<double>> data) { execute(plan, data, true); }

void FFT_BACKWARD(const fft_plan& plan, std::span<std::complex<double>> data) { execute(plan, data, false); }

void FFT_FREE(fft_plan& plan) {
  destroy(plan.desc.forward);
  destroy(plan.desc.backward);
  destroy(plan.desc.forward_any);
  destroy(plan.desc.backward_any);
  plan.desc.alignment = 0;
}

void DO_TESTFFT() {
  constexpr std::int32_t n = 6, howmany = 3;
  static constexpr std::array<double, n * howmany> values = {1.2, -1.2, 10.0, 1.5, -4.3, 11.0, 0.9, -5.7, 12.0,
                                                             0.4, -0.2, 11.0, 0.7, 2.2,  10.0, 1.0, 0.3,  9.0};
  std::array<std::complex<double>, n * howmany> data{};
  for (std::size_t i = 0; i < values.size(); ++i) data[i] = {values[i], 0.0};

  say("  ##### TESTFFT #####");
  say("");
  say("    Transform length     = " + fmt_i(n));
  say("    Number of transforms = " + fmt_i(howmany));
  say("");
  say("    Original data:");
  print_batch(data, n, howmany);

  fft_plan plan;
  FFT_CREATE(plan, n, howmany);
  FFT_FORWARD(plan, data);
  say("");
  say("    Forward transformed data:");
  print_batch(data, n, howmany);

  FFT_BACKWARD(plan, data);
  say("");
  say("    Backward transformed data:");
  print_batch(data, n, howmany);
  FFT_FREE(plan);
}

}  // namespace trelk
