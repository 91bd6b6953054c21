// The conversion time limit and the context a conversion runs under.
#pragma once

#include <chrono>
#include <memory>

#include "core/context.h"
#include "http/http.h"

namespace pv {

inline constexpr std::chrono::seconds kConversionLimit{900};

// The conversion time limit: kConversionLimit from now, ending early when the
// client goes away. The context is released (cancelled) when it goes out of
// scope in the handler.
class ConvCtx {
 public:
  explicit ConvCtx(Call& c);
  ~ConvCtx() { ctx_->cancel(); }
  ConvCtx(const ConvCtx&) = delete;
  ConvCtx& operator=(const ConvCtx&) = delete;
  const Ctx& ctx() const { return view_; }
  operator const Ctx&() const { return view_; }  // NOLINT

 private:
  std::shared_ptr<Context> ctx_;
  Ctx view_;
};

// The limit every conversion gets; kConversionLimit unless a test server
// shortened it before the first request.
void setConversionLimit(std::chrono::milliseconds limit);

}  // namespace pv
